// Runs Node's tedious against the test server as a black box, through its
// public API only, for check_peers. One JSON object on standard input (not
// the command line, which other users can read) says what to do:
//   {"tedious": dir, "port": N, "user": "sa", "password": "x",
//    "domain": "CORP" (NTLM), "encrypt": true/false/"strict", "packetSize": 4096,
//    "caFile": PEM file the server's certificate must lead to (else any is trusted),
//    "steps": [{"batch": "SELECT 1 AS a"}, {"batch": "...", "cancelAfterRows": 1},
//              {"rpc": "SELECT 1 AS a"}]}
// Prints one JSON object: {"connected": true/false, "error": ..., "steps": [...]},
// each step {"names": [...], "types": [...], "rows": [[value...]], "error": {...}}.
"use strict";

const args = JSON.parse(require("fs").readFileSync(0, "utf8"));
const { Connection, Request } = require(args.tedious);

function encode(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === "boolean") return ["bool", value];
  if (typeof value === "number") return ["number", value];
  if (typeof value === "string") return ["str", value];
  if (value instanceof Date) return ["date", value.toISOString()];
  if (Buffer.isBuffer(value)) return ["bytes", value.toString("hex")];
  return ["other", String(value)];
}

function describeError(err) {
  if (!err) return null;
  return { code: err.code || null, number: err.number || null, message: err.message };
}

function runStep(connection, step) {
  return new Promise((resolve) => {
    const out = { names: [], types: [], rows: [], error: null };
    let rowsSeen = 0;
    const request = new Request(step.batch || step.rpc, (err) => {
      out.error = describeError(err);
      resolve(out);
    });
    request.on("columnMetadata", (columns) => {
      if (out.names.length === 0) {
        out.names = columns.map((c) => c.colName);
        out.types = columns.map((c) => c.type.name);
      }
    });
    request.on("row", (columns) => {
      out.rows.push(columns.map((c) => encode(c.value)));
      rowsSeen += 1;
      if (step.cancelAfterRows && rowsSeen === step.cancelAfterRows) connection.cancel();
    });
    if (step.rpc) connection.execSql(request);
    else connection.execSqlBatch(request);
  });
}

function config() {
  const authentication = args.domain
    ? { type: "ntlm", options: { userName: args.user, password: args.password, domain: args.domain } }
    : { type: "default", options: { userName: args.user, password: args.password } };
  return {
    server: "127.0.0.1",
    authentication,
    options: {
      port: args.port,
      encrypt: args.encrypt,
      trustServerCertificate: !args.caFile,
      cryptoCredentialsDetails: args.caFile ? { ca: require("fs").readFileSync(args.caFile) } : {},
      packetSize: args.packetSize || 4096,
      connectTimeout: 10000,
      requestTimeout: 10000,
      cancelTimeout: 5000,
    },
  };
}

const result = { connected: false, error: null, steps: [] };
const connection = new Connection(config());
connection.on("error", (err) => { result.error = result.error || describeError(err); });
connection.on("connect", async (err) => {
  if (err) {
    result.error = describeError(err);
  } else {
    result.connected = true;
    for (const step of args.steps || []) result.steps.push(await runStep(connection, step));
  }
  connection.close();
});
connection.on("end", () => {
  process.stdout.write(JSON.stringify(result) + "\n");
  process.exit(0);
});
connection.connect();
