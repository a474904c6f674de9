"""A Python peer for the benchmarks: runs one query with pytds and writes the
rows as a JSON array of objects (json.dumps) on stdout.

    /usr/bin/python3 bench/pytds_json.py HOST PORT USER PASSWORD QUERY

Prints the number of rows on stderr."""
import json
import sys

import pytds


def main():
    host, port, user, password, query = sys.argv[1:6]
    with pytds.connect(server=host, port=int(port), user=user, password=password, autocommit=True,
                       login_timeout=30, timeout=600) as conn:
        cursor = conn.cursor()
        cursor.execute(query)
        names = [column[0] for column in cursor.description]
        rows = [dict(zip(names, row)) for row in cursor]
    sys.stdout.write(json.dumps(rows, default=str, ensure_ascii=False))
    sys.stdout.write("\n")
    sys.stderr.write("%d rows\n" % len(rows))


if __name__ == "__main__":
    main()
