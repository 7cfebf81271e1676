// A whole editor session with `vemo lsp` driven by the protocol's own client library:
// node node_client.js <vemo> <node_modules prefix> <workspace>
'use strict';
const assert = require('assert');
const { spawn } = require('child_process');
const path = require('path');
const url = require('url');

const [vemo, prefix, workspace] = process.argv.slice(2);
const lsp = require(path.join(prefix, 'node_modules', 'vscode-languageserver-protocol', 'node'));

const mainPath = path.join(workspace, 'main.vemo');
const utilPath = path.join(workspace, 'lib', 'util.vemo');
const mainUri = url.pathToFileURL(mainPath).href;
const utilUri = url.pathToFileURL(utilPath).href;
const text = require('fs').readFileSync(mainPath, 'utf8');

const range = (line, start, end) => ({ start: { line, character: start }, end: { line, character: end } });

function waitFor(list, count) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`only ${list.length} of ${count} notifications came`)), 10000);
    const poll = setInterval(() => {
      if (list.length >= count) {
        clearTimeout(timer);
        clearInterval(poll);
        resolve();
      }
    }, 10);
  });
}

async function main() {
  const server = spawn(vemo, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  const connection = lsp.createProtocolConnection(
    new lsp.StreamMessageReader(server.stdout),
    new lsp.StreamMessageWriter(server.stdin));
  const logs = [];
  const diagnostics = [];
  connection.onNotification(lsp.LogMessageNotification.type, (p) => logs.push(p));
  connection.onNotification(lsp.PublishDiagnosticsNotification.type, (p) => diagnostics.push(p));
  connection.listen();

  const init = await connection.sendRequest(lsp.InitializeRequest.type, {
    processId: process.pid,
    rootUri: url.pathToFileURL(workspace).href,
    capabilities: {},
    workspaceFolders: null,
  });
  assert.deepStrictEqual(init, {
    capabilities: {
      completionProvider: { triggerCharacters: ['.'] },
      definitionProvider: true,
      documentSymbolProvider: true,
      hoverProvider: true,
      textDocumentSync: 1,
      workspaceSymbolProvider: true,
    },
    serverInfo: { name: 'vemo-lsp', version: init.serverInfo.version },
  });
  assert.match(init.serverInfo.version, /^\d+\.\d+\.\d+$/);
  await connection.sendNotification(lsp.InitializedNotification.type, {});
  await waitFor(logs, 1);
  assert.deepStrictEqual(logs, [{ type: 3, message: 'vemo lsp ready' }]);

  await connection.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
    textDocument: { uri: mainUri, languageId: 'vemo', version: 1, text },
  });
  await waitFor(diagnostics, 1);
  assert.deepStrictEqual(diagnostics[0], { uri: mainUri, diagnostics: [], version: 1 });

  const changed = text + 'print(missing)\n# json.\n';
  await connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
    textDocument: { uri: mainUri, version: 2 },
    contentChanges: [{ text: changed }],
  });
  await waitFor(diagnostics, 2);
  assert.deepStrictEqual(diagnostics[1], {
    uri: mainUri,
    version: 2,
    diagnostics: [{ range: range(5, 0, 14), severity: 1, source: 'vemo',
                    message: "undefined-variable: 'missing' is not defined" }],
  });

  const position = (line, character) => ({ textDocument: { uri: mainUri }, position: { line, character } });
  const members = await connection.sendRequest(lsp.CompletionRequest.type, position(6, 7));
  // The module's members, alphabetical.
  assert.deepStrictEqual(members, ['decode', 'encode', 'read', 'write'].map(
    (label) => ({ label, kind: 5, detail: 'member' })));
  const general = await connection.sendRequest(lsp.CompletionRequest.type, position(3, 6));
  // The server's own fixed tables: 158 names, then the two definitions.
  assert.strictEqual(general.length, 160);
  const modules = general.filter((item) => item.kind === 9).map((item) => item.label);
  assert.deepStrictEqual([modules.length, modules[0], modules[24]], [25, 'bg', 'yaml']);
  assert.ok(!modules.includes('term'), modules.join(' '));
  assert.deepStrictEqual(general.slice(-2), [
    { label: 'add', kind: 3, detail: 'fn add(a, b)' },
    { label: 'total', kind: 6, detail: 'let total' },
  ]);

  assert.deepStrictEqual(await connection.sendRequest(lsp.HoverRequest.type, position(4, 12)), {
    contents: { kind: 'markdown', value: '```vemo\nlet total\n```' }, range: range(4, 11, 16) });
  assert.deepStrictEqual(await connection.sendRequest(lsp.HoverRequest.type, position(4, 7)), {
    contents: { kind: 'markdown', value: '`len` - builtin function' }, range: range(4, 6, 9) });
  assert.strictEqual(await connection.sendRequest(lsp.HoverRequest.type, position(0, 1)), null);

  assert.deepStrictEqual(await connection.sendRequest(lsp.DefinitionRequest.type, position(3, 13)),
                         { uri: utilUri, range: range(0, 7, 12) });
  assert.deepStrictEqual(await connection.sendRequest(lsp.DefinitionRequest.type, position(3, 19)),
                         { uri: mainUri, range: range(2, 0, 5) });

  // Another form of the same URL names the same document; a text that is no URL is refused.
  const dotted = mainUri.replace(/\/main\.vemo$/, '/lib/%2e%2E/./main.vemo');
  assert.notStrictEqual(dotted, mainUri);
  assert.deepStrictEqual(await connection.sendRequest(lsp.HoverRequest.type, {
    textDocument: { uri: dotted }, position: { line: 4, character: 12 } }), {
    contents: { kind: 'markdown', value: '```vemo\nlet total\n```' }, range: range(4, 11, 16) });
  await assert.rejects(connection.sendRequest(lsp.HoverRequest.type, {
    textDocument: { uri: 'file://a b/main.vemo' }, position: { line: 0, character: 0 } }),
    (e) => e.code === -32602 && e.message === 'Invalid params: textDocument.uri is not a URI: invalid domain character');

  assert.deepStrictEqual(
    await connection.sendRequest(lsp.DocumentSymbolRequest.type, { textDocument: { uri: mainUri } }), [
      { name: 'add', detail: 'fn add(a, b)', kind: 12, range: range(1, 0, 3), selectionRange: range(1, 0, 3) },
      { name: 'total', detail: 'let total', kind: 13, range: range(2, 0, 5), selectionRange: range(2, 0, 5) },
    ]);
  assert.deepStrictEqual(await connection.sendRequest(lsp.WorkspaceSymbolRequest.type, { query: 'GRE' }), [
    { name: 'greet', kind: 12, location: { uri: utilUri, range: range(0, 7, 12) } },
  ]);

  await assert.rejects(connection.sendRequest('textDocument/references', {
    textDocument: { uri: mainUri }, position: { line: 0, character: 0 }, context: { includeDeclaration: true } }),
    (e) => e.code === -32601 && e.message === 'Method not found');

  await connection.sendNotification(lsp.DidCloseTextDocumentNotification.type, { textDocument: { uri: mainUri } });
  await waitFor(diagnostics, 3);
  assert.deepStrictEqual(diagnostics[2], { uri: mainUri, diagnostics: [] });

  assert.strictEqual(await connection.sendRequest(lsp.ShutdownRequest.type), null);
  await connection.sendNotification(lsp.ExitNotification.type);
  const end = await exited;
  connection.dispose();
  assert.deepStrictEqual(end, { code: 0, signal: null });
  console.log('node client session: ok');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
