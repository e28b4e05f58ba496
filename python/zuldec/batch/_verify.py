"""The verify job: every picture of a stream decoded, its MD5 list written in the format of
``zuldec decode --md5`` (one "INDEX WxH MD5" line per picture with samples, " concealed=N"
after it when N of its slices were concealed, then "all COUNT MD5" over all of them), so that
two runs or two machines compare file for file."""

from __future__ import annotations

import hashlib
from typing import Any, Callable, Dict

import zuldec

from ._decoding import decode_file
from ._jobs_common import JobFailure, decoded_result, failed_result
from ._outputs import HashingWriter, StreamOutputs


def run(request: Dict[str, Any], outputs: StreamOutputs, tick: Callable[[], None]):
    temp = outputs.temp_path(".md5")
    md5_file = HashingWriter(temp)
    whole = hashlib.md5()
    written = 0

    def picture(pic: zuldec.Picture) -> None:
        nonlocal written
        if pic.width <= 0 or pic.height <= 0:
            return
        # (the picture's own array where it has one: no copy)
        data = pic.data if pic.data is not None else pic.tobytes()
        whole.update(data)
        written += 1
        line = f"{pic.index} {pic.width}x{pic.height} {hashlib.md5(data).hexdigest()}"
        if pic.concealed:
            line += f" concealed={pic.concealed}"
        line += "\n"
        md5_file.write(line.encode("ascii"))

    try:
        stats = decode_file(request["path"], tick, picture)
    except JobFailure as failure:
        md5_file.abort()
        return failed_result(failure)
    md5_file.write(f"all {written} {whole.hexdigest()}\n".encode("ascii"))
    md5_file.close()
    outputs.commit_file(temp, ".md5", md5_file.bytes, md5_file.hexdigest())
    return decoded_result(stats, outputs.entries, {"md5_all": whole.hexdigest()})
