// The server's exports of std.http: the response builders, http.stop and http.serve.
#pragma once

namespace vemo {
class ExportBuilder;
}

namespace vemo::http {

void add_server_exports(ExportBuilder& http);

}  // namespace vemo::http
