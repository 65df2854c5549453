#!/usr/bin/env python3
"""validate_schema.py SCHEMA PAYLOAD_FILE...: every payload checked against the JSON Schema;
one line per invalid file, exit 1 when any is invalid."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
bad = 0
for path in sys.argv[2:]:
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
    if errors:
        bad += 1
        print(f"{path}: {errors[0].message} at {list(errors[0].path)}")
sys.exit(1 if bad else 0)
