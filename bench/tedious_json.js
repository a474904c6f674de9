// A Node peer for the benchmarks: runs one query with tedious and writes the
// rows as a JSON array of objects on stdout, in pieces as they arrive.
//
//   node bench/tedious_json.js HOST PORT USER PASSWORD QUERY
//
// Prints the number of rows on stderr. Needs tedious under
// $TEDIOUS_PATH or the build tree (make node-peers).
'use strict';
const path = require('path');
const { Connection, Request } = require(process.env.TEDIOUS_PATH || path.join(__dirname, '..', 'build', 'node', 'node_modules', 'tedious'));

const [host, port, user, password, query] = process.argv.slice(2);
const connection = new Connection({
  server: host,
  authentication: { type: 'default', options: { userName: user, password } },
  options: { port: Number(port), encrypt: false, trustServerCertificate: true, rowCollectionOnDone: false },
});

let pending = '[';
let rows = 0;
function flush() {
  process.stdout.write(pending);
  pending = '';
}

connection.on('connect', (err) => {
  if (err) {
    process.stderr.write(`connect: ${err.message}\n`);
    process.exit(2);
  }
  const request = new Request(query, (failure) => {
    if (failure) {
      process.stderr.write(`query: ${failure.message}\n`);
      process.exit(2);
    }
    pending += ']\n';
    flush();
    process.stderr.write(`${rows} rows\n`);
    connection.close();
  });
  request.on('row', (columns) => {
    const row = {};
    for (const column of columns) row[column.metadata.colName] = column.value;
    pending += (rows++ === 0 ? '' : ',') + JSON.stringify(row);
    if (pending.length > 1 << 20) flush();
  });
  // A plain SQL batch, as the other clients send (execSql would wrap it in sp_executesql).
  connection.execSqlBatch(request);
});
connection.connect();
