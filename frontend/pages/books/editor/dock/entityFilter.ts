// What the entity panel shows for a search: settings on file, and scan findings not yet adopted into one.
import type { ScanEntity, Setting } from '@/api/worldbuilding'

/** Settings whose name or summary holds the query (case-insensitive). */
export function filterSettings(settings: readonly Setting[], query: string): Setting[] {
  const q = query.trim().toLowerCase()
  if (!q) return [...settings]
  return settings.filter((s) => (s.name ?? '').toLowerCase().includes(q) || (s.summary ?? '').toLowerCase().includes(q))
}

/**
 * Entities that match the query by name, alias or description, leaving out those a listed setting was adopted
 * from (the setting stands for them now).
 */
export function filterEntities(entities: readonly ScanEntity[], settings: readonly Setting[], query: string): ScanEntity[] {
  const linked = new Set(settings.map((s) => s.linked_entity_id).filter((id): id is number => typeof id === 'number'))
  const q = query.trim().toLowerCase()
  return entities.filter((e) => {
    if (linked.has(e.id)) return false
    if (!q) return true
    return (
      (e.name ?? '').toLowerCase().includes(q) ||
      (Array.isArray(e.aliases) && e.aliases.some((a) => String(a).toLowerCase().includes(q))) ||
      (e.description ?? '').toLowerCase().includes(q)
    )
  })
}
