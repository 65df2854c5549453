#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small, valid examples of each input format (see the comment at the top of each
target); the fuzzers grow them. Run it again after changing an input format, and commit the
result. Files are named after their content, so rerunning it changes nothing otherwise.
"""
import hashlib
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

MODES = {"ORBX": 1, "KVR": 2, "RECZOLT": 3, "ZOLT": 4, "CUSTOM": 5, "HUMIDITY": 6, "TEMPERATURE": 7,
         "TIV": 8, "LUX": 9, "VEXA": 10, "RUX": 11, "WQ": 12}

BINARY, FRAMING, ANALYZE, TIMESTAMP, LINEFEED, SOCKET, CUTTER, KVR_READ = 1, 2, 4, 8, 16, 32, 64, 128
RESPONSES, RESPONSES_BINARY, CLOCK = 0x20, 0x40, 0x80


def write(target, seeds):
    folder = os.path.join(CORPUS, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(seed)


def chunks(data, sizes):
    """data cut into chunks of the given sizes (cycled), each preceded by its length byte."""
    out, i, k = b"", 0, 0
    while i < len(data):
        n = min(sizes[k % len(sizes)], len(data) - i, 254)
        out += bytes([n]) + data[i:i + n]
        i, k = i + n, k + 1
    return out


def switch(toggle):
    """A switch item of the pipeline input: 1 Binary Mode, 2 framing, 4 KVR/ORBX."""
    return bytes([255, toggle])


def pipeline(mode, flags, stream, model=b"", more=0, chunk_length=12, sizes=(254,)):
    return bytes([MODES[mode], flags, more | len(model), chunk_length]) + model + chunks(stream, list(sizes))


def pipeline_seeds():
    ascii_streams = {
        "ORBX": b"[0105FF12][0A123456FF][052A00][VE1.2.3a][OK0A01][1E0100][0C8000][XE1.2.3a]ab[01]cd[02",
        "KVR": b"(0102)[01ABCDEF41][0012345680][00123456C1][VE2.1][OK120500][09FF][1205](02)",
        "RECZOLT": b"[0AF1xx95][0AF5xx45][0A03100A0F2AAB12][0A03180A0F2AAB12][0AF2xx45]",
        "HUMIDITY": b"[0A12319101F][0A1236A41F][0A1237D101][0A1231910X]",
        "TEMPERATURE": b"[0A1236A41F][0A123FFF1F][0A12319101][FFabc0001f]",
        "TIV": b"[5A123ABC7F07][5A123FFF07][01000AFFFF0a][5A123ABC7F0][OK5A123FFF07]",
        "LUX": b"[0A01241903][0A01200003][0A0124190300]",
        "VEXA": b"[0045D324114935158621870A1400][00][0000]]",
        "RUX": b"[FF12340010C8][5A123FFF07][5A12]",
        "WQ": b"[5A2ABCDE07][5A3000010700][5A40000107]",
    }
    seeds = []
    for mode, stream in ascii_streams.items():
        on = FRAMING | ANALYZE
        seeds.append(pipeline(mode, on, stream, sizes=(7, 3, 12)))
        seeds.append(pipeline(mode, on | TIMESTAMP | SOCKET, stream, more=CLOCK, sizes=(64,)))
        seeds.append(pipeline(mode, on | CUTTER, stream, chunk_length=5, sizes=(9, 1)))
        seeds.append(pipeline(mode, on | BINARY | SOCKET, stream, sizes=(5, 11)))
        seeds.append(pipeline(mode, ANALYZE | LINEFEED, stream, sizes=(13,)))
        seeds.append(pipeline(mode, FRAMING | TIMESTAMP, stream, more=CLOCK, sizes=(4,)))
    # ZOLT frames arrive as bytes, shown in hex.
    zolt = bytes.fromhex("5B08020F5D" "5B100A0F0AAB125D" "5B200A0F0AAB120FCD345D" "5B0FFF0E5D" "5B000A0F2AAB125D")
    seeds.append(pipeline("ZOLT", BINARY | FRAMING | ANALYZE, zolt, sizes=(3, 8)))
    seeds.append(pipeline("ZOLT", BINARY | FRAMING | ANALYZE | SOCKET | TIMESTAMP, zolt, more=CLOCK))
    seeds.append(pipeline("ZOLT", BINARY | FRAMING | ANALYZE | CUTTER, zolt, chunk_length=4))
    seeds.append(pipeline("ZOLT", BINARY | ANALYZE, zolt, sizes=(5, 8, 11)))
    # CUSTOM with its model, in both display modes.
    seeds.append(pipeline("CUSTOM", FRAMING | ANALYZE, b"[0A00FF12]xx[0A00FF1][0A00FF123]", model=b"[AABBBBCC]",
                          sizes=(10, 2)))
    seeds.append(pipeline("CUSTOM", BINARY | FRAMING | ANALYZE | SOCKET, bytes.fromhex("5B0A0B5D5B0A0B0C5D"),
                          model=b"5BAABB5D"))
    seeds.append(pipeline("CUSTOM", FRAMING | ANALYZE, b"[G1][0A]", model=b"[AACB]"))
    # KVR parameter read answered through the pipeline, automatic responses armed.
    seeds.append(pipeline("KVR", FRAMING | ANALYZE | KVR_READ | SOCKET, b"[0102][0301][0505]", sizes=(6,)))
    seeds.append(pipeline("ORBX", FRAMING | ANALYZE | SOCKET, b"[0105FF12][0A123456FF]", model=b"FF",
                          more=RESPONSES))
    seeds.append(pipeline("ORBX", FRAMING | SOCKET, b"[0105FF12][0A123456FF]", model=b"0A",
                          more=RESPONSES | RESPONSES_BINARY))
    # Delimiters found across the digits of neighbouring bytes; a zero byte on the TCP path.
    seeds.append(pipeline("ORBX", BINARY | FRAMING, bytes([0xA5, 0xB2, 0x01, 0xA5, 0xD0]), sizes=(1,)))
    seeds.append(pipeline("ORBX", SOCKET, b"OK\x00ignored"))
    # Settings changed while text waits: it is processed under the new ones.
    seeds.append(pipeline("ORBX", FRAMING | ANALYZE, b"ab[01") + switch(1) + chunks(bytes.fromhex("5D5B025D"), [4])
                 + switch(1) + chunks(b"[03](04)", [8]) + switch(4) + chunks(b"(05)[06)", [8]))
    seeds.append(pipeline("KVR", ANALYZE | CUTTER, b"(0102)[01") + switch(2) + chunks(b"AB]xx(07)", [3])
                 + switch(6) + chunks(b"[08]", [4]))
    return seeds


INI_FILE = (b"[CONNECTION]\r\nSERIAL PORT=COM3\r\nSERIAL SPEED=115200\r\nSERIAL PARITY=0\r\n"
            b"SERIAL STOP BITS=2\r\nSERIAL CONTROLE=0\r\nSERIAL RECEIVE BUFFER LENGTH=12\r\n"
            b"CONNECTION=IP\r\nIP ADDRESS=192.168.1.100\r\nIP PORT=10001\r\n"
            b"[SCRIPT]\r\nSCRIPT PATH=/home/op/scripts/\r\nSCRIPT FILE NAME=test.script\r\n"
            b"[DISPLAY]\r\nTIMESTAMP=ENABLED\r\nBINAIRY MODE=DISABLED\r\nREADER MODE=ENABLED\r\n"
            b"ANALYSIS=ORBX\r\nLINE FEED=DISABLED\r\n"
            b"[BINARY SEND]\r\nBINARY SEND 1=5B01020304055D\r\n[ASCII SEND]\r\nASCII SEND 1=[0105FF12]\r\n"
            b"[PERIODIC SENDING]\r\nPERIODIC SENDING 1=ENABLED\r\nPERIODIC SENDING DATA 1=[010001]\r\n"
            b"PERIODIC SENDING PERIOD 1=500\r\nPERIODIC SENDING MODE 1=ASCII\r\n"
            b"PERIODIC SENDING INITIAL DELAY 1=0\r\n"
            b"[AUTOMATIC RESPONSE]\r\nAUTOMATIC RESPONSE 2=ENABLED\r\nAUTOMATIC RESPONSE DATA 2=FF12\r\n"
            b"AUTOMATIC RESPONSE RESPONSE 2=0D0A\r\nAUTOMATIC RESPONSE DELAY 2=0\r\n"
            b"AUTOMATIC RESPONSE MODE 2=BINARY\r\n"
            b"[LUX]\r\nDIVISION FACTOR=0.53\r\n[KVR]\r\nCOMMIT VALUE=A5\r\n")


def ini_seeds():
    return [
        INI_FILE,
        b"KEY = value\n[A]\nX=1\n[A]\nX=2\n",
        b"[A]\nX=1\nX=2\nnote\n=abc\n;comment=1\n",
        b"[display]\ntimestamp=enabled\n[ ]\n  lead=trail  \t\n",
        b"[A]\n[B]\nK=V=W\n[]\nE=F\n[x=y]\n",
        b"\n\r\n[S]\r\nk\t=\tv\r\n",
    ]


def settings_seeds():
    return [
        INI_FILE,
        b"[DISPLAY]\nANALYSIS=ZOLT\n",
        b"[DISPLAY]\nTIMESTAMP=enabled\nANALYSIS=ZOLT\nREADER MODE=ENABLED\n"
        b"[CONNECTION]\nSERIAL RECEIVE BUFFER LENGTH=300\nSERIAL SPEED=fast\nCONNECTION=IP\n"
        b"[PERIODIC SENDING]\nPERIODIC SENDING MODE 3=BINARY\nPERIODIC SENDING PERIOD 3= 250ms\n",
        b"[DISPLAY]\nANALYSIS=\n",
        b"[DISPLAY]\nANALYSIS=KVR\n[OTHER]\nKEEP=me\n",
        b"[DISPLAY]\nANALYSIS=CUSTOM\nBINAIRY MODE=ENABLED\n[LUX]\nDIVISION FACTOR=0,53\n",
        b"[CONNECTION]\nSERIAL SPEED=-2147483649\nIP PORT=99999999999\n",
    ]


def script_seeds():
    example = b"X=0102\nC=Start^of test\nA=ID%x\nR=500\nB=020A03\n"
    return [
        b"\x80" + example,
        b"\x40" + b"a=hello\n   A=hi\nAB=C\nX=12\nX=34\nA=%x%x\n; send reset\nA=last",
        b"\x10" + b"A=one\r\nR=1000\r\nA=two\r\nB=0G\r\n",
        b"\xff" + b"B=ABC\n",
        b"\x20" + b"Y=y\nZ=z\nA=%Y%z%X\nC=\nA=\nB=\nR=x\n",
    ]


def analysis_seeds():
    return [
        b"\x00[AABBBBCC]\n[0A00FF12]",
        b"\x04[AABBBBCC]\n[0A00FF1]",
        b"\x03" + b"5BAABB5D\n5B0A0B5D",
        b"\x00[ABCDEFGHIJJJ]\n[0123456789AB]",
        b"\x00[AACB]\n[0000]",
        b"\x00[AB)\n[12)",
        b"\x02[AABB]\n[G1FFFFFFFF]",
        b"\x00[AAAAAAAAAB]\n[8000000001]",
    ]


def duplication_seeds():
    read, write, step, direct, answer, opened, link, pipe, mode = range(9)
    full_read = bytes([read]) + bytes([answer, 0x12, 0x34, step]) * 31
    full_write = bytes([write]) + bytes([answer, 0, 0, step]) * 32
    return [
        full_read,
        full_read + full_write,
        bytes([read, step, step, step, step, step]),
        bytes([read, direct, 6]) + b"[0102]" + bytes([pipe, 6]) + b"(0102)" + bytes([step]),
        bytes([write, read, link, step, link, opened, read, answer, 1, 2, mode, 1, step, answer, 3, 4]),
        bytes([direct, 4]) + b"[F0x" + bytes([read]) + bytes([answer, 0xAB, 0xCD, step]) * 18,
    ]


def zolt_seeds():
    return [
        b"\x00" + b"\n".join([b"5B08020F5D", b"5B100A0F0AAB125D", b"5BOK6001xx5D", b"5BVE1.02.bj5D",
                              b"5B280A0F2AAB125D", b"5B123455D"]),
        b"\x04" + b"5B08020F5D\n5BVEimpb5D\n5BOK12345D",
        b"\x01" + b"\n".join([b"[0AF1xx95]", b"[0AF5xx45]", b"[0A03100A0F2AAB12]", b"[0A03180A0F2AAB12]",
                              b"[0AF2xx45]", b"[0A0308020F]"]),
        b"\x07" + b"[0A0308020F]\n[0A03200A0F0AAB120FCD34]",
        b"\x00" + b"\n".join(b"5B100A0F%02X%04X5D" % (i, i) for i in range(0, 110)),
    ]


if __name__ == "__main__":
    write("fuzz_pipeline", pipeline_seeds())
    write("fuzz_ini", ini_seeds())
    write("fuzz_settings", settings_seeds())
    write("fuzz_script", script_seeds())
    write("fuzz_analysis", analysis_seeds())
    write("fuzz_duplication", duplication_seeds())
    write("fuzz_zolt", zolt_seeds())
