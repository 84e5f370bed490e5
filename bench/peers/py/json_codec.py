# The shared JSON peer writing the compact form, so its check line counts the characters to-json writes.
import sys, time, json
pure = len(sys.argv) > 2 and sys.argv[2] == "pure"
if pure:   # force the pure-Python code paths of the stdlib json module
    import json.decoder, json.scanner, json.encoder
    json.encoder.c_make_encoder = None
    json.encoder.encode_basestring_ascii = json.encoder.py_encode_basestring_ascii
    json.encoder.encode_basestring = json.encoder.py_encode_basestring
    dec = json.JSONDecoder(); dec.parse_string = json.decoder.py_scanstring
    dec.scan_once = json.scanner.py_make_scanner(dec)
    loads = dec.decode
else:
    loads = json.loads
text = open(sys.argv[1], encoding="utf-8").read()
t = time.perf_counter(); v = loads(text); t1 = time.perf_counter()
out = json.dumps(v, ensure_ascii=False, separators=(",", ":")); t2 = time.perf_counter()
print("T decode %.4f\nT encode %.4f" % (t1 - t, t2 - t1), file=sys.stderr)
print(len(v), len(out))
