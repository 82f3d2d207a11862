// A tiny ZIP writer for tests that hand the app Word files: stored or deflated entries, and an optional false
// uncompressed size in the headers (to play a hostile archive).
import { crc32, deflateRawSync } from 'node:zlib'

/**
 * @param {{ name: string, data: Buffer | string, deflate?: boolean, claimedSize?: number }[]} entries
 * @returns {Buffer}
 */
export function zipArchive(entries) {
  const locals = []
  const centrals = []
  let offset = 0
  for (const e of entries) {
    const data = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data, 'utf8')
    const body = e.deflate ? deflateRawSync(data) : data
    const name = Buffer.from(e.name, 'utf8')
    const size = e.claimedSize ?? data.length
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt16LE(0x0800, 6)
    local.writeUInt16LE(e.deflate ? 8 : 0, 8)
    local.writeUInt16LE(0x21, 12) // 1980-01-01
    local.writeUInt32LE(crc32(data), 14)
    local.writeUInt32LE(body.length, 18)
    local.writeUInt32LE(size, 22)
    local.writeUInt16LE(name.length, 26)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE(20, 4)
    central.writeUInt16LE(20, 6)
    central.writeUInt16LE(0x0800, 8)
    central.writeUInt16LE(e.deflate ? 8 : 0, 10)
    central.writeUInt16LE(0x21, 14)
    central.writeUInt32LE(crc32(data), 16)
    central.writeUInt32LE(body.length, 20)
    central.writeUInt32LE(size, 24)
    central.writeUInt16LE(name.length, 28)
    central.writeUInt32LE(offset, 42)
    locals.push(local, name, body)
    centrals.push(central, name)
    offset += local.length + name.length + body.length
  }
  const directory = Buffer.concat(centrals)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(directory.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, directory, end])
}

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'

/** A Word document whose paragraphs are `paragraphs` (each a list of runs' text, "\t" a tab run). */
export function docxOf(paragraphs, { deflate = true } = {}) {
  const esc = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  const runs = (p) => p.map((t) => (t === '\t' ? '<w:r><w:tab/></w:r>' : `<w:r><w:t xml:space="preserve">${esc(t)}</w:t></w:r>`)).join('')
  const body = paragraphs.map((p) => `<w:p>${runs(p)}</w:p>`).join('')
  return documentPackage(`<w:document xmlns:w="${W}"><w:body>${body}</w:body></w:document>`, { deflate })
}

/** A Word package around a main part of any content (which may be hostile). */
export function documentPackage(documentXml, { deflate = true, claimedSize } = {}) {
  return zipArchive([
    {
      name: '[Content_Types].xml',
      data:
        '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ' +
        'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    },
    { name: 'word/document.xml', data: documentXml, deflate, claimedSize },
  ])
}
