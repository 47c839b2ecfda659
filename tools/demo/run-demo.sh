#!/usr/bin/env bash
# Runs the receivable-ledger rebuild RQX40 on a small demo company, as the
# application server would, and shows what it did.
#
#   tools/demo/run-demo.sh <build dir>
#   HOST=<prefix>/bin/rqx-host LIB=<prefix>/lib/kvl tools/demo/run-demo.sh <folder>
#                               (the same with an installed host and libraries)
#
# Lays out <build>/demo/: a registry file, a server folder with VelmoraS.ini, a
# data folder with the main and the company database (SQLite), and a log
# folder; then runs build/bin/rqx-host on build/lib/RQX40S.so with a start
# month in the middle of the data and prints the result, the log file and the
# ledger rows before and after, per table and movement kind.
set -euo pipefail

mkdir -p "${1:-build}"
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
# The schema of the source tree, or of an installation (<prefix>/share/kvl/schema).
if [ -d "$HERE/../../schema" ]; then SCHEMA=$(cd "$HERE/../../schema" && pwd); else SCHEMA="$HERE/../schema"; fi
DEMO="$BUILD/demo"
HOST=${HOST:-$BUILD/bin/rqx-host}
LIB=${LIB:-$BUILD/lib}
START_MONTH=${START_MONTH:-202401}
DOCUMENTS=${DOCUMENTS:-300}
QUEUE_ID=Q0001
RUN_TAG=RQX40

rm -rf "$DEMO"
mkdir -p "$DEMO/server/S_PKG" "$DEMO/data" "$DEMO/logs"
# The module folder where a run finds the sibling job RQX20 (step 3).
cp "$LIB/RQX20S.so" "$DEMO/server/S_PKG/"

python3 "$HERE/make-company.py" --schema-dir "$SCHEMA" --data-dir "$DEMO/data" \
  --main VELMORA --company DEMO --documents "$DOCUMENTS" --first-month 202301 --months 24

cat > "$DEMO/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]
"ServerPath"="$DEMO/server"
"ProfileType"="0"
REG
export KVL_REGISTRY_FILE="$DEMO/registry.reg"

# The database password is kept scrambled, as an administrator would store it.
PASSWORD=$(printf 'demo' | "$HOST" encode-password 2>/dev/null || true)

cat > "$DEMO/server/VelmoraS.ini" <<INI
[ProductVersion]
Version=9.0

[CodePage]
UICodePage=936
DBCodePage=936

[DBE Setting]
MainAlias=Vevuda
MainUserName=sa
XXXXXX=$PASSWORD
MainDBType=MSSQL
MainDBName=VELMORA
MainServerName=sqlite:$DEMO/data

[BATCH Setting]
BATCHPath=$DEMO/logs/
INI

ledger() {
  python3 - "$DEMO/data/DEMO.db" <<'PY'
import sqlite3, sys
# The kind codes as rqx-host's summary names them.
MOVEMENTS = {"0": "sales invoices of nature 6A", "1": "sales invoices", "2": "other receivables",
             "3": "receipts", "4": "advance receipts", "5": "refunds", "B": "bad-debt losses",
             "C": "exchange-rate adjustments"}
WRITE_OFFS = {"E": "write-offs with sales invoices", "6": "write-offs of receipts",
              "D": "write-offs of refunds", "7": "write-offs of offset documents of direction 1",
              "8": "write-offs of other offset documents"}
NAMES = {"ACRLB": MOVEMENTS, "ACPLB": {"3": "offset documents, payable side"},
         "ACRLC": WRITE_OFFS, "ACPLC": WRITE_OFFS}
db = sqlite3.connect(sys.argv[1])
for table, kind in (("ACRLB", "LB001"), ("ACRLC", "LC001"), ("ACPLB", "LB001"), ("ACPLC", "LC001")):
    rows = db.execute("SELECT %s, COUNT(*) FROM %s GROUP BY %s ORDER BY %s" % (kind, table, kind, kind)).fetchall()
    total = sum(count for _, count in rows)
    print("  %-6s %6d rows" % (table, total))
    for k, count in rows:
        name = NAMES[table].get(k, "(a kind the rebuild does not write)")
        print("         %6d %s %s" % (count, k or "''", name))
PY
}

echo "Demo company: $DOCUMENTS source documents from 202301 to 202412 in $DEMO/data/DEMO.db"
echo
echo "Ledger before the run:"
ledger
echo
echo "Running RQX40 from start month $START_MONTH for all customers:"
echo "  $HOST run $LIB/RQX40S.so --queue-id $QUEUE_ID --company DEMO --user DS" \
     "--connection DEMO --run-tag $RUN_TAG --job-params '[\"\", \"$START_MONTH\", \"\", \"Y\", \"\"]'"
status=0
"$HOST" run "$LIB/RQX40S.so" --queue-id "$QUEUE_ID" --company DEMO --user DS \
  --connection DEMO --run-tag "$RUN_TAG" --job-params "[\"\", \"$START_MONTH\", \"\", \"Y\", \"\"]" 2>&1 \
  | sed 's/^/  /' || status=$?
echo
echo "Ledger after the run:"
ledger
echo
LOG="$DEMO/logs/$QUEUE_ID$RUN_TAG.htm"
if [ -f "$LOG" ]; then
  echo "Log file: $LOG ($(wc -l < "$LOG") lines, GB18030/CP936 text; e.g. iconv -f CP936 -t UTF-8 '$LOG' | less)"
else
  echo "No log file was written to $DEMO/logs/."
fi
echo
echo "To run rqx-host yourself on the demo company (run, check, show-config), first point it"
echo "at the demo's configuration in your shell:"
echo "  export KVL_REGISTRY_FILE=$DEMO/registry.reg"
exit $status
