/** What the first line of a world says it is. */
export type HeaderVerdict = 'draft' | 'final' | 'illegal';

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
}

/**
 * Converts one world from the second draft of VRML 2.0 to the final syntax.
 * A string is taken as UTF-8 text.
 */
export function finalize(
  input: Uint8Array | ArrayBuffer | string,
  options?: FinalizeOptions,
): Promise<FinalizeResult>;

/** Why a world could not be converted. */
export class FinalizeError extends Error {
  /** 'damaged-gzip': cut, corrupt, or followed by something that is no gzip member. 'too-big': more than the memory at hand. */
  readonly code: 'damaged-gzip' | 'too-big';
}

/** The gzip reader's complaint, kept as the `cause` of a FinalizeError. */
export class DamagedGzipError extends Error {
  readonly reason: string;
}
