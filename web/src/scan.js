// The frame scanner, the sequence header's size and a stream's frames with their headers and
// slices: plain JavaScript that reads raw bytes as the library's scanners do (the tests hold
// them to the library's own answers), so a page needs no decoder to look at a stream.

const FF = 0xff;
const CODE_SEQUENCE = 0x08;
const CODE_END = 0x0a;
const CODE_PICTURE = 0x40;

/** Coding types: 0 intra, 1 predicted, 2 bidirectional, 3 key-predicted. */
export const codingTypes = Object.freeze(['intra', 'predicted', 'bidirectional', 'key-predicted']);

// A plain Uint8Array view of the bytes (never a Node Buffer, whose slice() does not copy).
function bytesOf(data) {
  if (data instanceof Uint8Array && data.constructor === Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
    return new Uint8Array(data);
  throw new TypeError('expected bytes: a Uint8Array, another typed array or an ArrayBuffer');
}

function codeAt(b, i) {
  return b[i] === FF && b[i + 1] === FF && b[i + 2] === FF ? b[i + 3] : -1;
}

/**
 * get_frame_length: where the first frame in bytes[0..len) ends, and the bytes in front of
 * it. A frame runs from its sequence or picture start code to the next picture or sequence
 * start code, or through an end code.
 * @returns {{end: number, leading: number}}
 */
export function frameLength(data, len) {
  const b = bytesOf(data);
  if (len === undefined || len > b.length) len = b.length;
  if (len <= 4) return { end: Math.max(len, 0), leading: 0 };
  let leading = 0;
  let sequenceSeen = false;
  let p = -1;
  for (let i = 0; i <= len - 5; ++i) {
    const code = codeAt(b, i);
    if (code === CODE_PICTURE) {
      p = i;
      break;
    }
    if (code === CODE_SEQUENCE) sequenceSeen = true;
    else if (!sequenceSeen) ++leading;
  }
  if (p < 0) return { end: len, leading };
  for (let q = p + 4; q <= len - 4; ++q) {
    q = b.indexOf(FF, q);
    if (q < 0 || q > len - 4) break;
    const code = codeAt(b, q);
    if (code === CODE_END) return { end: q + 4, leading };
    if (code === CODE_PICTURE || code === CODE_SEQUENCE) return { end: q, leading };
  }
  return { end: len, leading };
}

/**
 * The frames of a stored stream, cut as get_frame_length cuts them (bytes in front of a frame
 * are skipped): views into data.
 * @returns {Generator<{offset: number, leading: number, bytes: Uint8Array}>}
 */
export function* frames(data) {
  const b = bytesOf(data);
  let pos = 0;
  while (pos < b.length) {
    const rest = b.subarray(pos);
    const { end, leading } = frameLength(rest);
    if (end <= 0) break;
    if (end > leading) yield { offset: pos + leading, leading, bytes: rest.subarray(leading, end) };
    pos += end;
  }
}

/**
 * Cuts a stream that arrives in pieces: push() the pieces, take() the frames that are
 * complete; take(true) at the end gives the rest. Each byte is scanned once, however small the
 * pieces, and only the bytes not yet cut are kept.
 */
export class FrameCutter {
  constructor() {
    this.store = new Uint8Array(1 << 16);
    this.start = 0; // first byte not yet cut
    this.end = 0; // bytes held
    this.offset = 0; // stream offset of store[0]
    this.#resetScan();
  }

  #resetScan() {
    this.head = true; // looking for the picture start code
    this.pos = this.start; // next position to examine
    this.leading = 0; // bytes in front of the frame
    this.sequenceSeen = false;
  }

  push(chunk) {
    const c = bytesOf(chunk);
    if (this.end + c.length > this.store.length) {
      const kept = this.end - this.start;
      const size = Math.max(this.store.length, 2 * (kept + c.length));
      const grown = kept + c.length > this.store.length / 2 ? new Uint8Array(size) : this.store;
      if (grown === this.store) this.store.copyWithin(0, this.start, this.end);
      else grown.set(this.store.subarray(this.start, this.end));
      this.store = grown;
      this.offset += this.start;
      this.pos -= this.start;
      this.end = kept;
      this.start = 0;
    }
    this.store.set(c, this.end);
    this.end += c.length;
  }

  /** Bytes pushed and not yet cut into frames. */
  get pending() {
    return this.end - this.start;
  }

  /** The next frame that is known to be complete, or null until more bytes arrive. */
  take(final = false) {
    for (;;) {
      const b = this.store;
      const len = this.end - this.start;
      if (len <= 0) return null;
      let end = -1;
      // the head scan examines positions with a byte after the start code, the tail scan
      // positions whose four bytes are here (as frameLength over what has arrived)
      if (this.head) {
        for (; this.pos <= this.end - 5; ++this.pos) {
          const code = codeAt(b, this.pos);
          if (code === CODE_PICTURE) {
            this.head = false;
            this.pos += 4;
            break;
          }
          if (code === CODE_SEQUENCE) this.sequenceSeen = true;
          else if (!this.sequenceSeen) ++this.leading;
        }
      }
      if (!this.head) {
        for (; this.pos <= this.end - 4; ++this.pos) {
          const q = b.indexOf(FF, this.pos);
          if (q < 0 || q > this.end - 4) {
            this.pos = Math.max(this.pos, this.end - 3);
            break;
          }
          this.pos = q;
          const code = codeAt(b, q);
          if (code === CODE_END) {
            end = q + 4;
            break;
          }
          if (code === CODE_PICTURE || code === CODE_SEQUENCE) {
            end = q;
            break;
          }
        }
      }
      let leading = this.leading;
      if (end < 0) {
        if (!final) return null;
        end = this.end;
        if (len <= 4) leading = 0;
      }
      const at = this.start;
      this.start = end;
      this.#resetScan();
      if (end - at > leading) return { offset: this.offset + at + leading, leading, bytes: b.slice(at + leading, end) };
    }
  }
}

/**
 * zuldec_frame_params: the size a sequence header at the start of frame announces, or null.
 * Missing header bytes read as 0, as the decoder reads them.
 * @returns {{width: number, height: number} | null}
 */
export function frameParams(frame) {
  const b = bytesOf(frame);
  if (b.length < 4 || codeAt(b, 0) !== CODE_SEQUENCE) return null;
  const at = (i) => (i < b.length ? b[i] : 0);
  return { width: (at(4) << 8) | at(5), height: (at(6) << 8) | at(7) };
}

// The coding type field of the slice header at pos (null when it is cut short).
function sliceFields(b, pos) {
  if (pos + 6 > b.length) return null;
  let length = (b[pos + 4] << 8) | b[pos + 5];
  let taken = 2;
  if (length === 0xffff) {
    if (pos + 9 > b.length) return null;
    length = (b[pos + 6] << 16) | (b[pos + 7] << 8) | b[pos + 8];
    taken = 5;
  }
  const typeAt = pos + 4 + taken;
  return {
    length,
    codingType: typeAt < b.length ? b[typeAt] >> 6 : null,
    qp: typeAt < b.length ? b[typeAt] & 0x3f : null,
  };
}

/**
 * get_frame_type: 1 predicted, 2 bidirectional, 0 anything else (intra, key-predicted,
 * frames opened by a sequence header, unknown data).
 */
export function frameType(frame) {
  const src = bytesOf(frame);
  const b = new Uint8Array(12);
  b.set(src.subarray(0, 12));
  for (let i = 0; i <= 3; ++i) if (codeAt(b, i) === CODE_SEQUENCE) return 0;
  if (b[0] !== FF || b[1] !== FF || b[2] !== FF || b[3] >> 6 !== 1) return 0;
  const f = sliceFields(b, 0);
  const t = f ? f.codingType : 0;
  return t === 1 || t === 2 ? t : 0;
}

/**
 * What one frame holds: its sequence header, the picture's coding type and its slices, the
 * way the decoder finds them in a complete frame (a slice's length leads past it; a slice
 * running past the frame ends the walk and is marked truncated).
 */
export function frameInfo(frame) {
  const b = bytesOf(frame);
  const info = { sequenceHeader: null, codingType: null, type: 'unknown', slices: [] };
  if (b.length >= 12 && codeAt(b, 0) === CODE_SEQUENCE) {
    info.sequenceHeader = {
      width: (b[4] << 8) | b[5],
      height: (b[6] << 8) | b[7],
      sliceHeights: { intra: b[8], keyPredicted: b[9], predicted: b[10], bidirectional: b[11] },
    };
  }
  const first = info.sequenceHeader ? 12 : 0;
  if (first + 4 <= b.length && (codeAt(b, first) & 0xc0) === 0x40) {
    const f = sliceFields(b, first);
    if (f && f.codingType !== null) info.codingType = f.codingType;
  }
  if (info.codingType !== null) info.type = codingTypes[info.codingType];
  let c = 0;
  while (c + 4 <= b.length) {
    const code = codeAt(b, c);
    if (code < 0x40 || code > 0x7f) {
      ++c;
      continue;
    }
    const s = { offset: c, startRow: code & 0x3f, length: 0, truncated: false, type: null, qp: null };
    const f = sliceFields(b, c);
    if (!f) {
      s.truncated = true;
      info.slices.push(s);
      break;
    }
    s.length = f.length;
    if (f.codingType !== null) {
      s.type = codingTypes[f.codingType];
      s.qp = f.qp;
    }
    if (c + 4 + f.length > b.length) {
      s.truncated = true;
      info.slices.push(s);
      break;
    }
    info.slices.push(s);
    c += 4 + f.length;
  }
  return info;
}

/**
 * Every frame of a stored stream with its headers and slices, and the totals (frames per
 * type, bytes, size changes), as `zuldec info` reports them.
 */
export function streamInfo(data) {
  const b = bytesOf(data);
  const list = [];
  const totals = {
    frames: 0, bytes: 0, leadingBytes: 0, sequenceHeaders: 0, truncatedSlices: 0,
    types: { intra: 0, predicted: 0, bidirectional: 0, 'key-predicted': 0, unknown: 0 },
    sizeChanges: [], width: null, height: null,
  };
  let width = -1, height = -1;
  for (const f of frames(b)) {
    const fi = frameInfo(f.bytes);
    const index = list.length;
    list.push({ index, offset: f.offset, length: f.bytes.length, leadingBytes: f.leading, ...fi });
    totals.frames++;
    totals.bytes += f.bytes.length;
    totals.leadingBytes += f.leading;
    totals.types[fi.type]++;
    totals.truncatedSlices += fi.slices.filter((s) => s.truncated).length;
    if (fi.sequenceHeader) {
      totals.sequenceHeaders++;
      const { width: w, height: h } = fi.sequenceHeader;
      if (width >= 0 && (w !== width || h !== height))
        totals.sizeChanges.push({ frame: index, from: { width, height }, to: { width: w, height: h } });
      if (totals.width === null) { totals.width = w; totals.height = h; }
      width = w;
      height = h;
    }
  }
  return { frames: list, totals };
}

export { bytesOf };
