#!/usr/bin/env python3
"""package_zip.py FOLDER ZIP SOURCE_DIR

Packs FOLDER into ZIP, under FOLDER's own name, so that the same files give
the same bytes on every machine and at every time: entries in sorted order,
each stamped with the time of the commit being packaged (SOURCE_DATE_EPOCH
when it is set, else the last commit of SOURCE_DIR), fixed permissions, no
extra fields.
"""
import os
import subprocess
import sys
import time
import zipfile

EARLIEST_ZIP_TIME = 315532800  # 1980-01-01, the first time a ZIP entry can hold


def commit_time(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return EARLIEST_ZIP_TIME


def main():
    folder, archive, source_dir = sys.argv[1:4]
    stamp = time.gmtime(max(commit_time(source_dir), EARLIEST_ZIP_TIME))[:6]
    top = os.path.basename(os.path.normpath(folder))
    files = []
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    with zipfile.ZipFile(archive + ".part", "w") as out:
        for relative in sorted(files):
            entry = zipfile.ZipInfo(top + "/" + relative, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so the permissions below are read
            # Programs: Windows's, and bin/ (the commands for Linux).
            executable = relative.endswith((".exe", ".dll")) or relative.startswith("bin/")
            mode = 0o755 if executable else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            with open(os.path.join(folder, relative), "rb") as data:
                out.writestr(entry, data.read(), compresslevel=9)
    os.replace(archive + ".part", archive)


if __name__ == "__main__":
    main()
