"""Validates a results.json of hashprobe --grade against Gradescope's
format, and checks that its score and tests agree with each other."""
import json
import sys

import jsonschema


def main(schema_path, results_path, cases, passing):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(results_path, encoding="utf-8") as f:
        results = json.load(f)
    validator = jsonschema.Draft202012Validator
    validator.check_schema(schema)
    validator(schema).validate(results)
    tests = results["tests"]
    problems = []
    if len(tests) != cases:
        problems.append(f"{len(tests)} tests, not {cases}")
    passed = [t for t in tests if t["status"] == "passed"]
    if len(passed) != passing:
        problems.append(f"{len(passed)} tests passed, not {passing}")
    if results["score"] != sum(t["score"] for t in tests):
        problems.append("the score is not the sum of the tests' scores")
    for t in tests:
        if (t["score"] == t["max_score"]) != (t["status"] == "passed"):
            problems.append(f"{t['name']}: its score and status disagree")
        if t["status"] == "failed" and "FAIL " not in t["output"]:
            problems.append(f"{t['name']}: its output holds no report")
    if problems:
        sys.exit("\n".join(problems))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
