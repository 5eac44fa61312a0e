/** What the first line of a world says it is. */
export type HeaderVerdict = 'draft' | 'final' | 'illegal';

/** The bytes of a world: any typed array or DataView, an ArrayBuffer, or a string (taken as UTF-8). */
export type WorldBytes = ArrayBufferView | ArrayBuffer | string;

export interface FinalizeResult {
  /**
   * The converted bytes, exactly as the command line writes them;
   * gzip-compressed when the input was. Empty when the header is illegal.
   */
  output: Uint8Array;
  /** 'draft': converted; 'final': already final, converted all the same; 'illegal': nothing written. */
  header: HeaderVerdict;
  /** The `-v` report: "Replaced N occurrence(s) of OLD with NEW\n" per rule that fired. */
  report: string;
  /** The input was gzip-compressed (it began with 0x1f 0x8b). */
  compressed: boolean;
}

export interface FinalizeOptions {
  /** Called as the text is converted, with the part done so far, from 0 to 1. */
  onProgress?: (fraction: number) => void;
  /**
   * Take a draft behind a UTF-8 byte-order mark (EF BB BF) as a draft: the
   * mark is kept in front of the new header, as `vrml-finalize --in-place`
   * does. Without it the header must come first, and such a text is illegal.
   */
  markBeforeHeader?: boolean;
  /**
   * The most bytes of text the world may hold, counted after inflating a
   * compressed one: past it the conversion stops with a FinalizeError whose
   * code is 'over-limit'. A whole number, 0 or more. Without it (or with
   * Infinity) any size, and a small gzip stream may inflate to gigabytes of
   * text, all of which is converted.
   */
  maxTextBytes?: number;
}

/**
 * Converts one world from the second draft of VRML 2.0 to the final syntax.
 * A string is taken as UTF-8 text.
 */
export function finalize(input: WorldBytes, options?: FinalizeOptions): Promise<FinalizeResult>;

export interface FinalizeStreamOptions {
  /**
   * Write the gzip header's name, time, OS byte, text flag and comment as
   * they were read, as the `vrml-finalize` command line does. Without it,
   * zlib's plain header.
   */
  keepGzipHeader?: boolean;
  /** As `finalize`'s: a byte-order mark may stand before the header, and is kept. */
  markBeforeHeader?: boolean;
  /** As `finalize`'s: the stream errors as soon as the text grows past this many bytes. */
  maxTextBytes?: number;
}

/** What a streamed conversion found, once its input has ended. */
export type FinalizeStreamResult = Omit<FinalizeResult, 'output'>;

/**
 * What node's own stream types (`stream/web`, what `Readable.toWeb` gives)
 * ask of the readable side of what their `pipeThrough` takes, beyond the
 * DOM's ReadableStream: async iteration, which node, Chromium and Firefox
 * have, and methods whose streams are node's types rather than the DOM's.
 */
export interface NodeReadableStreamMembers<R> {
  values(options?: { preventCancel?: boolean }): AsyncIterableIterator<R>;
  [Symbol.asyncIterator](options?: { preventCancel?: boolean }): AsyncIterableIterator<R>;
  pipeThrough<T>(transform: { readable: any; writable: any },
    options?: { preventClose?: boolean; preventAbort?: boolean; preventCancel?: boolean; signal?: AbortSignal }): any;
  tee(): [any, any];
}

/**
 * A TransformStream from a world's bytes to its converted bytes, written as
 * they come: `file.stream().pipeThrough(stream)` converts any size in the
 * memory of a few pieces. Nothing is written for an illegal header; a
 * damaged gzip stream errors the stream (what was written is then no world).
 */
export interface FinalizeStream extends TransformStream<ArrayBufferView | ArrayBuffer, Uint8Array> {
  /** The world's bytes; a string errors the stream with a TypeError (a world is bytes, not text). */
  readonly writable: WritableStream<ArrayBufferView | ArrayBuffer>;
  /**
   * The converted bytes. Read them with a reader, `pipeTo` or `for await`
   * (node, Chromium, Firefox).
   */
  readonly readable: ReadableStream<Uint8Array> & NodeReadableStreamMembers<Uint8Array>;
  /** Settles as soon as the first line is read. */
  readonly header: Promise<HeaderVerdict>;
  /** Settles when the input has ended; rejects with a FinalizeError as the stream errors. */
  readonly result: Promise<FinalizeStreamResult>;
}

export function finalizeStream(options?: FinalizeStreamOptions): FinalizeStream;

/** Why a world could not be converted. */
export class FinalizeError extends Error {
  /**
   * 'damaged-gzip': cut, corrupt, or followed by something that is no gzip member.
   * 'too-big': more than the memory at hand (the message says how many
   * streams still hold a converter).
   * 'over-limit': more text than the `maxTextBytes` option allows.
   * 'aborted' (streams only): the stream was aborted or cancelled before its
   * input ended, as a pipe does when its source cannot be read; `cause` is
   * the reason given, such as the read error.
   */
  readonly code: 'damaged-gzip' | 'too-big' | 'over-limit' | 'aborted';
}

/** The gzip reader's complaint, kept as the `cause` of a FinalizeError. */
export class DamagedGzipError extends Error {
  readonly reason: string;
}
