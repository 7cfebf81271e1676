// ROUNDS sequential round trips of a 32-byte text message to the echo server at PORT over
// node's `ws`: each send waits for the echo before the next. Prints the round trips per
// second of the loop alone (connecting excluded).
'use strict';
const WebSocket = require('ws');
const rounds = Number(process.env.ROUNDS || 20000);
const socket = new WebSocket(`ws://127.0.0.1:${process.env.PORT}/`);
const message = 'x'.repeat(32);
socket.on('open', () => {
  let left = rounds;
  const start = process.hrtime.bigint();
  socket.on('message', () => {
    if (--left > 0) return socket.send(message);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(Math.round(rounds / seconds));
    socket.close();
  });
  socket.send(message);
});
