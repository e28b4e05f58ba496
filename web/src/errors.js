// Errors as exceptions carrying the library's result codes.

/** Results of the library, as zuldec.h and zuldec_threads.h define them. */
export const codes = Object.freeze({
  OK: 1,
  NOT_CONFIGURED: -1,
  NO_MEMORY: -2,
  NO_PICTURE: -4,
  TOO_SMALL: -6,
  SUCCESS: 0,
  AGAIN: -11,
  INVALID_ARGUMENT: -22,
});

/** A failure of the library (code: its result code) or of the package (code: null). */
export class ZulDecError extends Error {
  constructor(message, code = null) {
    super(message);
    this.name = 'ZulDecError';
    this.code = code;
  }
}

/** The frame was refused: no sequence header yet (or no stream at all), or bad arguments. */
export class NotConfiguredError extends ZulDecError {
  constructor(message) {
    super(message, codes.NOT_CONFIGURED);
    this.name = 'NotConfiguredError';
  }
}

/** A size above 4096 was announced, or memory could not be had. */
export class NoMemoryError extends ZulDecError {
  constructor(message) {
    super(message, codes.NO_MEMORY);
    this.name = 'NoMemoryError';
  }
}

/** An argument the library refuses. */
export class InvalidArgumentError extends ZulDecError {
  constructor(message) {
    super(message, codes.INVALID_ARGUMENT);
    this.name = 'InvalidArgumentError';
  }
}

/** The error for a library result code (or a package failure when code is null). */
export function errorFor(code, message) {
  switch (code) {
    case codes.NOT_CONFIGURED:
      return new NotConfiguredError(message);
    case codes.NO_MEMORY:
      return new NoMemoryError(message);
    case codes.INVALID_ARGUMENT:
      return new InvalidArgumentError(message);
    default:
      return new ZulDecError(message, code);
  }
}
