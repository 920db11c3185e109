#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/. Run it again after
changing a seed here; the files it writes are committed, so the fuzz runs need no Python."""
import io
import os
import struct
import sys
import warnings
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_A = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4MDEyMzQ1Njc"
KEY_B = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
SEEDS = {}
# The "clash" archive holds one name twice on purpose.
warnings.filterwarnings("ignore", message="Duplicate name")


def seed(target, name, data):
    if isinstance(data, str):
        data = data.encode()
    SEEDS.setdefault(target, {})[name] = data


def zip_bytes(entries, zip64=False):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        for name, body, kind in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED if kind == "deflate" else zipfile.ZIP_STORED
            if kind == "link":
                info.external_attr = (0o120777 << 16)
            elif kind == "exec":
                info.external_attr = (0o104755 << 16)
            with zf.open(info, "w", force_zip64=zip64) as out:
                out.write(body)
    return buf.getvalue()


# Entry names, NUL between them, "/" between their elements: control characters, UTF-8
# with and without them, bytes that are not UTF-8, folders, and elements the packer drops.
seed("name_roundtrip", "control", b"a\x01b.txt\0esc\x1b[2J\0tab\tcr\rlf\n\0del\x7f")
seed("name_roundtrip", "utf8", "caf\u00e9\x01\0\u65e5\u672c\x1b\0back\\slash\0plain.txt".encode())
seed("name_roundtrip", "not_utf8", b"\xff\xfe\0\xc3\0\x80abc\0\xed\xa0\x80\0\xc2\x9b31m")
seed("name_roundtrip", "folders", b"d\x01/e\xff/f\0d\x01/g\0./h\0../i\0j//k/.\0d\x01\0d\x01/e\xff")

# Packing: block size (2 bytes), workers, then per file a length/hint byte, a repeat byte
# and the piece (see pack_roundtrip_fuzz.cpp).
TEXT = b"the quick brown fox jumps over the lazy dog, again and again\n" * 9
seed("pack_roundtrip", "text_blocks", b"\x03\xe8\x01" + b"\x7f\xff" + TEXT[:504] + b"\x00\x00" + b"\x05\x02" + TEXT[:40])
seed("pack_roundtrip", "mixed_hints", b"\x00\x40\x02" + b"\xbf\x10" + bytes(range(256)) * 2 +
     b"\xc4\x00" + bytes(32) + b"\x41\x63" + TEXT[:8] + b"\x00\x05")
seed("pack_roundtrip", "tiny_blocks", b"\x00\x00\x00" + b"\x02\x07" + b"abcdefghijklmnop")

# Multipart: the first line is the Content-Type value, the rest the body.
seed("multipart", "form", "multipart/form-data; boundary=XyZ\n"
     "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dir/a.zip\"\r\n"
     "Content-Type: application/zip\r\n\r\nPK\x03\x04 body\r\n--XyZ\r\n"
     "content-disposition: form-data; name=meta\r\n\r\n{\"a\":1}\r\n--XyZ--\r\nepilogue")
seed("multipart", "lf_lines", "multipart/mixed; boundary=\"b q\"\n"
     "--b q\nX-Long: a\n  folded\n\nfirst\n--b q\n\n\n--b q--\n")
seed("multipart", "rfc2231", "Multipart/Form-Data; boundary*0=ab; boundary*1=cd; charset=\"x\\\"y\";\n"
     "--abcd\r\nContent-Disposition: attachment; filename*=utf-8''%C3%A9t%C3%A9.txt\r\n\r\n"
     "--abc\r\n--abcd \t\r\n\r\n\r\n--abcd--")
seed("multipart", "padded_boundary", "multipart/form-data; boundary=b\n--b" + " " * 80 +
     "\r\nX: 1\r\n\r\nA\r\n--b--")
seed("multipart", "broken", "multipart/form-data; boundary=x\n--x\r\nbad header\r\n\r\n--x--")

# Zip archives, with names that try to leave the destination.
seed("extract", "plain", zip_bytes([("a.txt", b"hello\n", "deflate"), ("dir/", b"", "store"),
                                    ("dir/b.txt", b"b" * 100, "deflate")]))
seed("extract", "escape", zip_bytes([("../evil", b"x", "store"), ("/abs.txt", b"y", "store"),
                                     ("a/../../evil2", b"z", "store")]))
seed("extract", "through_links", zip_bytes([("up/pwned", b"1", "store"), ("upfile", b"2", "store"),
                                            ("abs/pwned", b"3", "store"), ("inner/ok", b"4", "store"),
                                            ("absfile", b"5", "store")]))
seed("extract", "symlink_entry", zip_bytes([("s", b"../../canary", "link"), ("s/x", b"q", "store"),
                                            ("run.sh", b"#!/bin/sh\n", "exec")]))
seed("extract", "clash", zip_bytes([("x", b"file", "store"), ("x/y", b"in", "store"), ("x", b"again", "store")]))
seed("extract", "zip64", zip_bytes([("big/one", b"zip64 entry\n" * 4, "deflate")], zip64=True))
bad_crc = bytearray(zip_bytes([("c.txt", b"checked", "store")]))
bad_crc[14] ^= 0xFF  # local header CRC
central = bad_crc.find(b"PK\x01\x02")
bad_crc[central + 16] ^= 0xFF  # central directory CRC
seed("extract", "bad_crc", bytes(bad_crc))
seed("extract", "empty", zip_bytes([]))

# Decrypt: first byte odd = a plaintext (3 length bytes, fill, read step) and edits of its
# encryption (4 bytes each: op, then position bytes); even = the rest is a raw stream.
seed("decrypt", "edited_none", bytes([1, 0x10, 0x00, 0x00, 7, 0]))
seed("decrypt", "edited_two_chunks_flip", bytes([1, 0x05, 0x00, 0x01, 9, 3, 0, 0x20, 0x00, 0x00]))
seed("decrypt", "edited_swap", bytes([3, 0x00, 0x00, 0x02, 1, 0, 4, 0, 1, 0, 1, 0, 1, 0]))
seed("decrypt", "edited_cut", bytes([1, 0x00, 0x00, 0x01, 2, 5, 1, 0x10, 0x00, 0x01]))
seed("decrypt", "edited_repeat", bytes([1, 0x01, 0x00, 0x01, 2, 0, 6, 0, 0, 0]))
seed("decrypt", "raw", bytes([0]) + bytes(range(48)))

seed("decode_key", "good", KEY_A)
seed("decode_key", "zero", KEY_B)
seed("decode_key", "wrapped", KEY_A[:20] + "\r\n" + KEY_A[20:] + "\n")
seed("decode_key", "bad_char", KEY_A[:10] + "+" + KEY_A[11:])
seed("decode_key", "short", KEY_A[:41])

seed("duration", "terms", "1h30m\n2.5s")
seed("duration", "micro", "-1.5\u00b5s")
seed("duration", "mu", "+.5\u03bcs3ns")
seed("duration", "zero", "0")
seed("duration", "big", "2562047h47m16.854775807s")
seed("duration", "bad_unit", "12parsecs")

seed("config", "full", '{\n    "server_url": "https://files.example/x/",\n    "default_expiration": "1h",\n'
     '    "default_download_count": 3,\n    "user_id": "u-1",\n    "token": "t\\u003c1"\n}\n')
seed("config", "partial", '{"default_download_count": 2147483647, "extra": [1, {"a": null}]} trailing')
seed("config", "wrong_type", '{"server_url": 5, "user_id": true}')
seed("config", "null", "null")
seed("config", "unicode", '{"server_url": "\\ud83d\\ude00 \u00e9", "token": "a\\"b"}')

seed("share_code", "with_key", "abc123#" + KEY_A)
seed("share_code", "plain", "abc123")
seed("share_code", "two_hashes", "a#b#" + KEY_B)
seed("share_code", "bad_key", "code#" + KEY_A[:30] + "=")

seed("keys", "arrows", b"\x03\x1b[A\x1b[1;5C\x1bOP\x1b[15~x\xc3\xa9")
seed("keys", "paste", b"\x02a\x1b[200~pasted \x1b[201 text\x1b[201~b")
seed("keys", "alt", b"\x05\x1bx\x1b\x1b\x1b[\x7f\x1bO\r\t\x00\x1c")
seed("keys", "utf8_cut", b"\x07\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x82")


def main():
    for target, files in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
