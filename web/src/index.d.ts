// Types of the zuldec package: the decoder in a worker, pictures, the scanner, errors.

/** Results of the library, as zuldec.h and zuldec_threads.h define them. */
export declare const codes: Readonly<{
  OK: 1;
  NOT_CONFIGURED: -1;
  NO_MEMORY: -2;
  NO_PICTURE: -4;
  TOO_SMALL: -6;
  SUCCESS: 0;
  AGAIN: -11;
  INVALID_ARGUMENT: -22;
}>;

/** Processor feature bits for `cpuMask` (ZULDEC_CPU_* of zuldec.h). */
export declare const cpu: Readonly<{ MMX: 1; INTEGER_SSE: 2; SSE2: 4; AVX2: 8; ALL: 0xffffffff }>;

/** Largest width or height a sequence header may announce. */
export declare const MAX_DIMENSION: 4096;

/** 0 intra, 1 predicted, 2 bidirectional, 3 key-predicted. */
export type CodingType = 0 | 1 | 2 | 3;
export type CodingTypeName = 'intra' | 'predicted' | 'bidirectional' | 'key-predicted';
export declare const codingTypes: readonly CodingTypeName[];

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;
/** How a frame arrived: [length, lost] pairs (or objects) in transmission order. */
export type Fragments = ReadonlyArray<readonly [number, number | boolean] | { length: number; lost: number | boolean }>;
export type Source =
  | Bytes
  | Blob
  | ReadableStream<Uint8Array>
  | Response
  | Iterable<Bytes>
  | AsyncIterable<Bytes>;

/** A failure of the library (`code`: its result code) or of the package (`code`: null). */
export declare class ZulDecError extends Error {
  constructor(message: string, code?: number | null);
  readonly code: number | null;
  /** With threads: pictures of earlier frames that came out before the refusal. */
  pictures?: Picture[];
}
/** The frame was refused (code -1): no sequence header yet, or no stream at all. */
export declare class NotConfiguredError extends ZulDecError {
  readonly code: -1;
}
/** A size above 4096 was announced, or memory could not be had (code -2). */
export declare class NoMemoryError extends ZulDecError {
  readonly code: -2;
}
/** An argument the library refuses (code -22). */
export declare class InvalidArgumentError extends ZulDecError {
  readonly code: -22;
}

export declare class Picture {
  /** Display index in the stream (from 0). */
  readonly index: number;
  readonly width: number;
  readonly height: number;
  readonly codingType: CodingType;
  /** 'I', 'P', 'B' or 'K'. */
  readonly type: 'I' | 'P' | 'B' | 'K';
  /** Slices that did not arrive whole and were concealed. */
  readonly concealed: number;
  /** Slice positions of the picture (-1 when the threaded interface decoded it). */
  readonly slices: number;
  /** The frame (counted from 0 since the decoder was made or reset) that carried it. */
  readonly frameIndex: number;
  /** Milliseconds the library took for the call that made it ready. */
  readonly decodeMs: number;
  /** Y, then Cb, then Cr, rows packed, as decode() writes them. */
  readonly data: Uint8Array;
  readonly y: Uint8Array;
  readonly cb: Uint8Array;
  readonly cr: Uint8Array;
  /** Row strides of y, cb and cr. */
  readonly strides: readonly [number, number, number];
  /** Hands the planes' buffer back to the decoder for a later picture (saves allocating
   * one); the planes are unusable afterwards. */
  release(): void;
  /** The one ArrayBuffer holding the planes, for a postMessage transfer list. */
  readonly buffer: ArrayBuffer;
  /** A WebCodecs VideoFrame (I420) where the environment has one; the caller closes it. */
  toVideoFrame(init?: { timestamp?: number; duration?: number }): VideoFrame;
}

export interface DecoderOptions {
  /** Decoding threads: 0 (default) one per processor, 1 the synchronous interface. More than
   * one needs wasm threads (a cross-origin isolated page, or Node); elsewhere 1 runs. */
  threads?: number;
  /** 'auto' (default): 'simd-mt' for threads, else 'simd' where SIMD128 validates, else 'scalar'. */
  build?: 'auto' | 'simd' | 'scalar' | 'simd-mt';
  /** ZULDEC_CPU_* features the decoder may use (0: the portable routines). */
  cpuMask?: number;
  /** Most frames in flight with threads (0: chosen from threads). */
  maxFrameDelay?: number;
  /** Where the package's wasm/ folder is served, when not beside src/. */
  baseUrl?: string | URL;
}

export declare class ZulDecoder {
  static create(options?: DecoderOptions): Promise<ZulDecoder>;
  /** The build that runs. */
  readonly build: 'simd' | 'scalar' | 'simd-mt';
  /** Decoding threads (1: the synchronous interface). */
  readonly threads: number;
  /** The library's result for the last decode() or flush(). */
  readonly lastResult: number | null;
  /** Frames pictures() dropped because the decoder refused them. */
  readonly dropped: number;
  /** One frame: the pictures it made ready, in display order. Rejects with
   * NotConfiguredError or NoMemoryError when the frame is refused. */
  decode(frame: Bytes, fragments?: Fragments, options?: { transfer?: boolean; stream?: boolean }): Promise<Picture[]>;
  /** Ends the stream: the pictures still due. */
  flush(): Promise<Picture[]>;
  /** Starts afresh, as a new decoder. */
  reset(): Promise<void>;
  /** RGBA pixels through the library's converter. */
  toRGBA(picture: Picture): Promise<Uint8ClampedArray>;
  toRGBA(planes: Bytes, width: number, height: number): Promise<Uint8ClampedArray>;
  /** The pictures of a whole stream in display order; refused frames are dropped and counted
   * unless strict. Throws NotConfiguredError for a source without a stream. */
  pictures(source: Source, options?: { strict?: boolean; window?: number }): AsyncGenerator<Picture, void, undefined>;
  close(): Promise<void>;
}

export interface FrameSpan {
  /** Stream offset of the frame's first byte. */
  offset: number;
  /** Bytes skipped in front of it. */
  leading: number;
  bytes: Uint8Array;
}

/** get_frame_length: where the first frame ends and the bytes in front of it. */
export declare function frameLength(data: Bytes, len?: number): { end: number; leading: number };
/** The frames of a stored stream, cut as get_frame_length cuts them. */
export declare function frames(data: Bytes): Generator<FrameSpan, void, undefined>;
/** Cuts a stream that arrives in pieces. */
export declare class FrameCutter {
  push(chunk: Bytes): void;
  /** Bytes pushed and not yet cut into frames. */
  readonly pending: number;
  /** The next complete frame, or null until more bytes arrive (final: the rest). */
  take(final?: boolean): FrameSpan | null;
}
/** zuldec_frame_params: the size a leading sequence header announces, or null. */
export declare function frameParams(frame: Bytes): { width: number; height: number } | null;
/** get_frame_type: 1 predicted, 2 bidirectional, 0 anything else. */
export declare function frameType(frame: Bytes): 0 | 1 | 2;

export interface SliceInfo {
  offset: number;
  startRow: number;
  length: number;
  truncated: boolean;
  type: CodingTypeName | null;
  qp: number | null;
}
export interface FrameInfo {
  sequenceHeader: null | {
    width: number;
    height: number;
    sliceHeights: { intra: number; keyPredicted: number; predicted: number; bidirectional: number };
  };
  codingType: CodingType | null;
  type: CodingTypeName | 'unknown';
  slices: SliceInfo[];
}
export declare function frameInfo(frame: Bytes): FrameInfo;
export interface StreamInfo {
  frames: Array<FrameInfo & { index: number; offset: number; length: number; leadingBytes: number }>;
  totals: {
    frames: number;
    bytes: number;
    leadingBytes: number;
    sequenceHeaders: number;
    truncatedSlices: number;
    types: Record<CodingTypeName | 'unknown', number>;
    sizeChanges: Array<{ frame: number; from: { width: number; height: number }; to: { width: number; height: number } }>;
    width: number | null;
    height: number | null;
  };
}
/** Every frame of a stored stream with its headers and slices, and the totals. */
export declare function streamInfo(data: Bytes): StreamInfo;

/** Bytes of a decoded picture; 0 for a size the decoder never takes. */
export declare function pictureBytes(width: number, height: number): number;

/** What the engine offers; processors is 0 where the environment does not say. */
export declare function detectFeatures(): { simd: boolean; threads: boolean; processors: number };
export declare function chooseBuild(
  threads: number,
  build: DecoderOptions['build'] | undefined,
  features: { simd: boolean; threads: boolean },
): 'simd' | 'scalar' | 'simd-mt';
