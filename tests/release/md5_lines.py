"""The lines of `zuldec decode --md5` for a stream, through an installed zuldec package: one
`INDEX WxH MD5` line per picture (` concealed=N` after it when slices were concealed), then
`all COUNT MD5` over every picture.  Run by scripts/dist-test.sh with the interpreter under
test, from a folder where no other copy of the package lies; the package's file and the
library it loaded go to standard error.

    python3 md5_lines.py STREAM
"""

import hashlib
import sys

import zuldec


def main() -> None:
    every = hashlib.md5()
    count = 0
    with zuldec.open(sys.argv[1]) as stream:
        for pic in stream:
            data = pic.tobytes()
            every.update(data)
            count += 1
            line = f"{pic.index} {pic.width}x{pic.height} {hashlib.md5(data).hexdigest()}"
            if pic.concealed:
                line += f" concealed={pic.concealed}"
            print(line)
    print(f"all {count} {every.hexdigest()}")
    print(f"package {zuldec.__file__} {zuldec.__version__}, library {zuldec.library_path()} "
          f"{zuldec.library_version()}", file=sys.stderr)


if __name__ == "__main__":
    main()
