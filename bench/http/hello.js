const http = require("http");
http.createServer((req, res) => {
  res.writeHead(200, {"content-type": "text/plain; charset=utf-8"});
  res.end("hello world");
}).listen(Number(process.env.PORT), "127.0.0.1");
