const http = require("http");
http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  res.writeHead(200, {"content-type": "application/json"});
  res.end(JSON.stringify({items: [1, 2, 3], name: "vemo", ok: true, path: url.pathname}));
}).listen(Number(process.env.PORT), "127.0.0.1");
