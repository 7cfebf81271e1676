// An echo server over node's `ws` on 127.0.0.1 at PORT.
'use strict';
const { WebSocketServer } = require('ws');
const server = new WebSocketServer({ host: '127.0.0.1', port: Number(process.env.PORT) });
server.on('connection', (socket) => socket.on('message', (data, binary) => socket.send(data, { binary })));
