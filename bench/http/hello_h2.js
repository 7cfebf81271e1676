const http2 = require("http2");
// Plain HTTP/2 (prior knowledge), as h2load speaks it to an http:// address.
http2.createServer((req, res) => {
  res.writeHead(200, {"content-type": "text/plain; charset=utf-8"});
  res.end("hello world");
}).listen(Number(process.env.PORT), "127.0.0.1");
