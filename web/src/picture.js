// A decoded picture: its Y, Cb and Cr planes in one transferable buffer, laid out as the
// library's decode() writes them (rows packed), with what the decoder said about it.

const TYPE_LETTERS = 'IPBK';

export class Picture {
  #recycle;

  constructor(p, index, recycle = null) {
    this.#recycle = recycle;
    /** Display index in the stream (from 0). */
    this.index = index;
    this.width = p.width;
    this.height = p.height;
    /** 0 intra, 1 predicted, 2 bidirectional, 3 key-predicted. */
    this.codingType = p.codingType;
    /** Slices of the picture that did not arrive whole and were concealed. */
    this.concealed = p.concealed;
    /** Slice positions of the picture (-1 when the threaded interface decoded it). */
    this.slices = p.slices;
    /** The frame (counted from 0 since the decoder was made) whose slices it holds. */
    this.frameIndex = p.frameIndex;
    /** Milliseconds the library took for the call that made it ready. */
    this.decodeMs = p.decodeMs;
    /** Y, then Cb, then Cr: width*height + 2*(width>>1)*(height>>1) bytes. */
    this.data = new Uint8Array(p.data);
    const ys = this.width * this.height;
    const cs = (this.width >> 1) * (this.height >> 1);
    this.y = this.data.subarray(0, ys);
    this.cb = this.data.subarray(ys, ys + cs);
    this.cr = this.data.subarray(ys + cs, ys + 2 * cs);
    /** Row strides of y, cb and cr in bytes. */
    this.strides = [this.width, this.width >> 1, this.width >> 1];
  }

  /** 'I', 'P', 'B' or 'K'. */
  get type() {
    return TYPE_LETTERS[this.codingType] ?? '?';
  }

  /**
   * Hands the planes' buffer back to the decoder for a later picture of the same size, which
   * saves allocating one. The planes are unusable afterwards.
   */
  release() {
    const r = this.#recycle;
    this.#recycle = null;
    if (r && this.data.buffer.byteLength > 0) r(this.data.buffer);
  }

  /** The buffer to list in a postMessage transfer. */
  get buffer() {
    return this.data.buffer;
  }

  /**
   * A WebCodecs VideoFrame (I420) of the picture, where the browser has WebCodecs; the caller
   * closes it. Odd sizes lose their last column or row (I420 chroma covers whole pairs).
   */
  toVideoFrame(init = {}) {
    if (typeof VideoFrame === 'undefined') throw new Error('this environment has no WebCodecs VideoFrame');
    const w = this.width & ~1;
    const h = this.height & ~1;
    if (w === 0 || h === 0) throw new RangeError(`a ${this.width}x${this.height} picture makes no I420 frame`);
    const cw = this.width >> 1;
    const ys = this.width * this.height;
    const cs = cw * (this.height >> 1);
    return new VideoFrame(this.data, {
      format: 'I420',
      codedWidth: w,
      codedHeight: h,
      layout: [
        { offset: 0, stride: this.width },
        { offset: ys, stride: cw },
        { offset: ys + cs, stride: cw },
      ],
      timestamp: init.timestamp ?? 0,
      ...(init.duration !== undefined ? { duration: init.duration } : {}),
      colorSpace: { primaries: 'smpte170m', transfer: 'smpte170m', matrix: 'smpte170m', fullRange: false },
    });
  }
}
