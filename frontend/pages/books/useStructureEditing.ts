// The chapter editor's handlers for the tree: create, rename, delete and reorder volumes and chapters.
import { reactive, type Ref } from 'vue'
import { useRouter } from 'vue-router'
import {
  buildReorderRequest,
  createChapter,
  createVolume,
  deleteChapter,
  deleteVolume,
  reorderStructure,
  updateVolume,
  type BookStructure,
  type ChapterSummary,
  type Volume,
} from '@/api/chapters'
import { errorText } from '@/core/http'
import { dialog, toast } from '@/core/feedback'

/** Volumes that count as real volumes (volume 0 holds chapters without one). */
export function realVolumes(volumes: readonly Volume[]): Volume[] {
  return volumes.filter((v) => v.id !== 0)
}

/** Whether a volume may be deleted: the book must keep at least one real volume. */
export function canDeleteVolume(volumes: readonly Volume[]): boolean {
  return realVolumes(volumes).length > 1
}

/** Volumes the chapters of `volume` may be merged into. */
export function mergeTargets(volumes: readonly Volume[], volume: Pick<Volume, 'id'>): Volume[] {
  return volumes.filter((v) => v.id !== 0 && v.id !== volume.id)
}

/** The volume "+ 章" adds to: the last real volume, or none. */
export function lastRealVolume(volumes: readonly Volume[]): Volume | undefined {
  const real = realVolumes(volumes)
  return real[real.length - 1]
}

export interface StructureEditingOptions {
  bookId: () => number
  structure: Ref<BookStructure | null>
  currentChapterId: () => number | null | undefined
  /** Reads the structure again from the service into `structure`. */
  reload: () => Promise<void>
  /** Opens a chapter in the editor. */
  openChapter: (chapterId: number) => void | Promise<void>
  /** Drops a deleted chapter's editor tab. */
  dropChapterTab?: (chapterId: number) => void
  /** Empties the editor when the open chapter was deleted. */
  clearEditor?: () => void
}

export interface DeleteVolumeState {
  show: boolean
  volume: Volume | null
  candidates: Volume[]
  target: number | null
  busy: boolean
}

export function useStructureEditing(options: StructureEditingOptions) {
  const router = useRouter()
  const deleteState = reactive<DeleteVolumeState>({ show: false, volume: null, candidates: [], target: null, busy: false })

  const volumes = () => options.structure.value?.volumes ?? []

  /** "+ 章": a chapter at the end of the last real volume, or without a volume. */
  async function addChapter() {
    try {
      const chapter = await createChapter(options.bookId(), lastRealVolume(volumes())?.id)
      await options.reload()
      await options.openChapter(chapter.id)
      toast.success('已新建章节')
    } catch (err) {
      toast.error(`新建失败：${errorText(err)}`)
    }
  }

  /** "+章" of one volume. */
  async function addChapterToVolume(volume: Volume) {
    try {
      const chapter = await createChapter(options.bookId(), volume.id)
      await options.reload()
      await options.openChapter(chapter.id)
      toast.success(`已在《${volume.name}》新建章节`)
    } catch (err) {
      toast.error(`新建失败：${errorText(err)}`)
    }
  }

  /** "+ 卷": a volume named by the service. */
  async function addVolume() {
    try {
      await createVolume(options.bookId())
      await options.reload()
      toast.success('已新建卷')
    } catch (err) {
      toast.error(`新建失败：${errorText(err)}`)
    }
  }

  async function renameVolume(volume: Volume, name: string) {
    try {
      await updateVolume(volume.id, name)
      await options.reload()
    } catch (err) {
      toast.error(`改名失败：${errorText(err)}`)
    }
  }

  /** Starts deleting a volume: refuses the last real volume, else opens the merge dialog. */
  function requestDeleteVolume(volume: Volume) {
    const list = volumes()
    if (!canDeleteVolume(list)) {
      toast.warning('至少保留 1 个卷，不能删除最后一个')
      return
    }
    const candidates = mergeTargets(list, volume)
    deleteState.volume = volume
    deleteState.candidates = candidates
    deleteState.target = candidates[0]?.id ?? null
    deleteState.busy = false
    deleteState.show = true
  }

  /** "删除并合并". */
  async function confirmDeleteVolume() {
    const volume = deleteState.volume
    if (!volume || deleteState.target === null || deleteState.busy) return
    deleteState.busy = true
    try {
      await deleteVolume(volume.id, deleteState.target)
      deleteState.show = false
      await options.reload()
      toast.success('已删除卷，章节已合并到目标卷')
    } catch (err) {
      toast.error(`删除失败：${errorText(err)}`)
    } finally {
      deleteState.busy = false
    }
  }

  function cancelDeleteVolume() {
    if (deleteState.busy) return
    deleteState.show = false
  }

  async function removeChapter(chapter: ChapterSummary) {
    const bookId = options.bookId()
    const wasOpen = options.currentChapterId() === chapter.id
    try {
      await deleteChapter(chapter.id)
      options.dropChapterTab?.(chapter.id)
      if (wasOpen) options.clearEditor?.()
      await options.reload()
      if (wasOpen) {
        const first = volumes()
          .flatMap((v) => v.chapters)
          .at(0)
        if (first) {
          await router.replace({ name: 'editor', params: { bookId: String(bookId), chapterId: String(first.id) } })
          await options.openChapter(first.id)
        } else {
          await router.replace({ name: 'editor', params: { bookId: String(bookId) } })
        }
      }
      toast.success('已删除')
    } catch (err) {
      toast.error(`删除失败：${errorText(err)}`)
    }
  }

  /** Asks, then deletes a chapter (delete button and context menu alike). */
  function requestDeleteChapter(chapter: ChapterSummary) {
    dialog.warning({
      title: '删除章节',
      content: `确定删除《${chapter.name}》？`,
      positiveText: '删除',
      negativeText: '取消',
      onPositiveClick: () => {
        void removeChapter(chapter)
      },
    })
  }

  /** Saves the order the tree reports; a failure reloads to undo the drag on screen. */
  async function reorder(next: Volume[]) {
    try {
      await reorderStructure(options.bookId(), buildReorderRequest(next))
    } catch (err) {
      toast.error(`保存排序失败：${errorText(err)}`)
      try {
        await options.reload()
      } catch (reloadErr) {
        console.error('[ChapterTree] reload failed', reloadErr)
      }
    }
  }

  return {
    deleteState,
    addChapter,
    addChapterToVolume,
    addVolume,
    renameVolume,
    requestDeleteVolume,
    confirmDeleteVolume,
    cancelDeleteVolume,
    requestDeleteChapter,
    removeChapter,
    reorder,
  }
}
