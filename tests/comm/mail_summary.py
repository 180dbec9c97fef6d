"""Prints what a received message holds, as one JSON object, read with Python's own email
package (an independent reader of what our sender built).

{"headers": {"Subject": decoded, "From": decoded, "To": decoded, "Date": ..., "Mime-Version": ...},
 "raw_headers": [[name, value as sent], ...],
 "parts": [{"type", "charset", "disposition", "filename", "content_id", "location",
            "path": ["multipart/mixed", ...] the containers above it,
            "text": decoded text (text types) | "size": bytes, "sha1": hex (others)}]}
"""
import email
import email.policy
import hashlib
import json
import sys


def walk(part, path, out):
    if part.is_multipart():
        for sub in part.iter_parts():
            walk(sub, path + [part.get_content_type()], out)
        return
    entry = {
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "content_id": part.get("Content-ID"),
        "location": part.get("Content-Location"),
        "path": path,
    }
    payload = part.get_payload(decode=True) or b""
    if part.get_content_maintype() == "text":
        entry["text"] = payload.decode(part.get_content_charset() or "utf-8", "replace")
    entry["size"] = len(payload)
    entry["sha1"] = hashlib.sha1(payload).hexdigest()
    out.append(entry)


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    plain = email.message_from_bytes(raw, policy=email.policy.compat32)
    headers = {}
    for name in ("Subject", "From", "To", "Date", "MIME-Version"):
        value = message.get(name)
        headers[name] = None if value is None else str(value)
    parts = []
    walk(message, [], parts)
    print(json.dumps({
        "headers": headers,
        "raw_headers": [[k, str(v)] for k, v in plain.items()],
        "top": message.get_content_type(),
        "parts": parts,
    }))


main()
