# Independent codecs for the tests: reads a request file, prints results.
# Each request line: <op> <hex data>; each answer line: hex of the result.
import binascii, quopri, sys

for line in open(sys.argv[1]):
    op, _, data = line.strip().partition(" ")
    b = bytes.fromhex(data)
    if op == "b64enc":
        out = binascii.b2a_base64(b, newline=False)
    elif op == "b64dec":
        out = binascii.a2b_base64(b)
    elif op == "qpdec":
        out = binascii.a2b_qp(b)
    elif op == "uuenc":
        out = binascii.b2a_uu(b, backtick=True).rstrip(b"\n")
    elif op == "uudec":
        out = binascii.a2b_uu(b)
    else:
        out = b""
    print(out.hex())
