#!/usr/bin/env python3
"""Files for scripts/soak.sh: makes the two sets of test files from a seed and
checks, at the end of a run, that each set arrived whole where it belongs.

  soak_files.py make SEED COUNT MAX_MB OUTBOX_STAGE SEND_DIR LIST_DIR
      COUNT files for download into OUTBOX_STAGE (with the master's
      .manifest lines in LIST_DIR/manifest) and COUNT files for upload into
      SEND_DIR; LIST_DIR/down.list and LIST_DIR/up.list hold one file a line:
      name, size, sha256 and how it travels, tab-separated.
  soak_files.py check LIST FOLDER [--upper] [--quick] [--ignore NAME]...
      every file of LIST is in FOLDER with its size and sha256 (under its name
      in ASCII upper case with --upper, as the station applies for uploads);
      nothing else is there, hidden files and subfolders included (--quick
      compares sizes only). Prints one
      line per fault and a summary; exit status 0 only when all holds.
"""

import hashlib
import os
import random
import sys

MIB = 1024 * 1024

# Chinese words for names, as the fund files of a day are named. Some of
# their GBK forms have an ASCII letter as the second byte, so that a name
# upper-cased after its conversion to GBK would come out spoiled.
WORDS = ["基金", "净值", "申购", "赎回", "确认", "对账", "份额", "分红", "交易", "清算",
         "代销", "明细", "汇总", "公告", "报表", "账户", "资金", "划款", "托管", "费率"]
EXTENSIONS = [".txt", ".dat", ".csv", ".dbf", ".xls", ".TXT", ".DAT", ".zip", ""]


def letter_trail_chars():
    """Common characters whose GBK form ends in a byte 'a'..'z'."""
    found = []
    for code in range(0x4E00, 0x9FA5):
        try:
            gbk = chr(code).encode("gbk")
        except UnicodeEncodeError:
            continue
        if len(gbk) == 2 and 0x61 <= gbk[1] <= 0x7A:
            found.append(chr(code))
    return found


def pick_size(rng, max_bytes):
    """Mostly small files, a tail of large ones."""
    roll = rng.random()
    if roll < 0.60:
        size = rng.randint(1, 4096)
    elif roll < 0.85:
        size = rng.randint(4096, 256 * 1024)
    elif roll < 0.97:
        size = rng.randint(256 * 1024, 4 * MIB)
    else:
        size = rng.randint(4 * MIB, max_bytes)
    return min(size, max_bytes)


def make_names(rng, count, prefix, tricky):
    """COUNT names, unique without regard to ASCII case; about a third Chinese."""
    names, seen = [], set()
    while len(names) < count:
        n = len(names)
        kind = rng.random()
        ext = rng.choice(EXTENSIONS)
        if kind < 0.30:
            word = rng.choice(WORDS) + rng.choice(WORDS)
            name = f"{word}{prefix}{n:04d}{ext}"
        elif kind < 0.36:
            name = f"{rng.choice(tricky)}{rng.choice(tricky)}{prefix}{n:04d}{ext}"
        elif kind < 0.50:
            name = f"{prefix.lower()}report.{n:04d}{ext}"  # lower case and more than one dot
        else:
            name = f"{prefix}{rng.choice(['NAV', 'Trade', 'ack', 'Fund'])}{n:04d}{ext}"
        if len(name.encode("gbk")) > 63 or name.upper() in seen:
            continue
        seen.add(name.upper())
        names.append(name)
    return names


def text_block(rng):
    lines = []
    for i in range(20000):
        lines.append(f"{i:06d},{rng.randint(0, 999999):06d},{rng.random() * 1000:.4f},"
                     f"{rng.choice(WORDS)},{rng.choice(['申购', '赎回', '分红'])}\r\n")
    return "".join(lines).encode("gbk")


def write_content(path, size, rng, block):
    """Text (compressible, made different per file) and random stretches."""
    digest = hashlib.sha256()
    random_share = rng.choice([0.0, 0.1, 0.5, 1.0])
    left = size
    with open(path, "wb") as out:
        while left > 0:
            n = min(left, 1 << 16)
            if rng.random() < random_share:
                piece = rng.randbytes(n)
            else:
                start = rng.randrange(len(block) - n) if len(block) > n else 0
                piece = bytearray(block[start:start + n])
                piece[0:8] = rng.randbytes(min(8, n))
                piece = bytes(piece)
            out.write(piece)
            digest.update(piece)
            left -= n
    return digest.hexdigest()


def make(seed, count, max_mb, outbox, send, lists):
    rng = random.Random(int(seed))
    block = text_block(rng)
    tricky = letter_trail_chars()
    max_bytes = max(1, int(float(max_mb) * MIB))
    count = int(count)
    for folder in (outbox, send, lists):
        os.makedirs(folder, exist_ok=True)

    down = make_names(rng, count, "D", tricky)
    manifest, rows, total = [], [], 0
    for i, name in enumerate(down):
        size = 0 if i in (3, count // 2) else pick_size(rng, max_bytes)
        how = "gzip" if rng.random() < 0.2 else "plain"
        if i % 97 == 5:
            how += "+open"
        words = [w for w in how.split("+") if w != "plain"]
        if words:
            manifest.append(f'"{name}" {" ".join(words)}')
        rows.append(f"{name}\t{size}\t{write_content(os.path.join(outbox, name), size, rng, block)}\t{how}")
        total += size
    with open(os.path.join(lists, "down.list"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    with open(os.path.join(lists, "manifest"), "w", encoding="utf-8") as f:
        f.write("# made by soak_files.py\n" + "\n".join(manifest) + "\n")
    print(f"download: {count} files, {total} bytes, {len(manifest)} with manifest words")

    up = make_names(rng, count, "U", tricky)
    rows, up_total = [], 0
    for i, name in enumerate(up):
        size = 0 if i in (7,) else pick_size(rng, max_bytes)
        # Most are flagged with NAME.ok, the rest picked by the operator.
        how = "ctl" if rng.random() < 0.1 else "ok"
        rows.append(f"{name}\t{size}\t{write_content(os.path.join(send, name), size, rng, block)}\t{how}")
        up_total += size
    with open(os.path.join(lists, "up.list"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    print(f"upload: {count} files, {up_total} bytes")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def check(list_file, folder, upper, ignore, quick):
    expected = {}
    with open(list_file, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            name, size, digest, _ = line.rstrip("\n").split("\t")
            expected[name.upper() if upper else name] = (int(size), digest)
    faults, good, total = [], 0, 0
    present = set()
    for entry in sorted(os.listdir(folder)):
        if entry in ignore:
            continue
        path = os.path.join(folder, entry)
        if os.path.isdir(path):
            inside = os.listdir(path)
            if inside:
                faults.append(f"leftover: {entry}/ holds {len(inside)} entries: {', '.join(sorted(inside)[:5])}")
            continue
        if entry not in expected:
            faults.append(f"extra: {entry} ({os.path.getsize(path)} bytes)")
            continue
        present.add(entry)
        size, digest = expected[entry]
        actual = os.path.getsize(path)
        if actual != size:
            faults.append(f"wrong size: {entry}: {actual} bytes, {size} expected")
        elif not quick and sha256_of(path) != digest:
            faults.append(f"corrupt: {entry}: sha256 differs")
        else:
            good += 1
            total += size
    for name in sorted(set(expected) - present):
        faults.append(f"missing: {name}")
    for fault in faults:
        print(fault)
    print(f"{good} of {len(expected)} files byte-identical ({total} bytes), {len(faults)} faults")
    return 0 if not faults else 1


def main(argv):
    if len(argv) >= 7 and argv[0] == "make":
        make(*argv[1:7])
        return 0
    if len(argv) >= 3 and argv[0] == "check":
        rest = argv[3:]
        upper = "--upper" in rest
        ignore = {rest[i + 1] for i, word in enumerate(rest) if word == "--ignore" and i + 1 < len(rest)}
        return check(argv[1], argv[2], upper, ignore, "--quick" in rest)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
