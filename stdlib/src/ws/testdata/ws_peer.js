// The WebSocket server std.ws's tests talk to: npm `ws` under node on 127.0.0.1 at a free
// port, which it prints. Each close code it receives is appended to the log file given as
// the first argument; with a certificate and its key as the next two, it speaks TLS. It
// stops by itself after 30 seconds.
//   /echo            every message back, text as text and binary as binary
//   /binary          the binary message 0x66 0xff
//   /ping            a ping, then the text "after ping"
//   /fragments       "hel" and "lo" as two fragments with a ping between them
//   /close           a close frame with 1000 "done"
//   /raw/<hex>       the given bytes, written raw after the handshake
//   /redirect/<n>    n redirects in a row, then an echo connection
//   /nolocation      a redirect without a Location
//   /plain           a 200 answer instead of the upgrade
//   /away            a redirect to /host under the name localhost
//   /host            the Host header of the upgrade request, as one text message
//   /late            every message back; if none came within 3 seconds, "nothing came"
//   /extension       a 101 that names an extension the client did not offer
//   /subprotocol     a 101 that names a subprotocol the client did not ask for
const crypto = require('crypto');
const http = require('http');
const https = require('https');
const fs = require('fs');
const { WebSocketServer } = require('ws');

const log = process.argv[2];
setTimeout(() => process.exit(0), 30000).unref();

const refuse = (req, res) => { res.writeHead(404); res.end(); };
const server = process.argv[3]
  ? https.createServer({ cert: fs.readFileSync(process.argv[3]), key: fs.readFileSync(process.argv[4]) }, refuse)
  : http.createServer(refuse);

// A 101 that is right in every way but the extra header.
function acceptWith(req, socket, header) {
  const accept = crypto.createHash('sha1')
    .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
               `Sec-WebSocket-Accept: ${accept}\r\n${header}\r\n\r\n`);
}
const wss = new WebSocketServer({ noServer: true });

server.on('upgrade', (req, socket, head) => {
  const path = req.url;
  const redirect = path.match(/^\/redirect\/(\d+)$/);
  if (redirect && Number(redirect[1]) > 0) {
    socket.end(`HTTP/1.1 302 Found\r\nLocation: /redirect/${Number(redirect[1]) - 1}\r\nContent-Length: 0\r\n\r\n`);
    return;
  }
  if (path === '/nolocation') {
    socket.end('HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  if (path === '/away') {
    socket.end(`HTTP/1.1 302 Found\r\nLocation: ws://localhost:${server.address().port}/host\r\nContent-Length: 0\r\n\r\n`);
    return;
  }
  if (path === '/extension') {
    acceptWith(req, socket, 'Sec-WebSocket-Extensions: permessage-deflate');
    return;
  }
  if (path === '/subprotocol') {
    acceptWith(req, socket, 'Sec-WebSocket-Protocol: chat');
    return;
  }
  if (path === '/plain') {
    socket.end('HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => serve(ws, path, req));
});

function serve(ws, path, req) {
  ws.on('close', (code) => fs.appendFileSync(log, `${path} ${code}\n`));
  ws.on('error', () => {});
  if (path === '/echo' || path.startsWith('/redirect/')) {
    ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
  } else if (path === '/late') {
    const late = setTimeout(() => ws.send('nothing came'), 3000);
    ws.on('message', (data, isBinary) => {
      clearTimeout(late);
      ws.send(data, { binary: isBinary });
    });
    ws.on('close', () => clearTimeout(late));
  } else if (path === '/binary') {
    ws.send(Buffer.from([0x66, 0xff]), { binary: true });
  } else if (path === '/ping') {
    ws.ping();
    ws.send('after ping');
  } else if (path === '/fragments') {
    ws.send('hel', { fin: false });
    ws.ping();
    ws.send('lo', { fin: true });
  } else if (path === '/host') {
    ws.send(req.headers.host);
  } else if (path === '/close') {
    ws.close(1000, 'done');
  } else if (path.startsWith('/raw/')) {
    ws._socket.write(Buffer.from(path.slice(5), 'hex'));
  }
}

server.listen(0, '127.0.0.1', () => console.log(server.address().port));
