// A web page of another origin than the client's, as any site the user opens could be: it
// sends the requests a page can make to the client's local API port without the user's help
// (a fetch with mode "no-cors" and a text/plain body, which the browser sends without asking
// the port first) and reports each when it has settled. The requests are the page's config
// ("requests": name -> body); the command "post <name>" sends one.
'use strict';

(() => {
  const report = (kind, data) => window.report(kind, data === undefined ? null : data);
  const config = window.peerConfig;

  window.peer = {
    start() {
      report('ready', { origin: location.origin, port: config.port });
    },
    async post(name) {
      const body = config.requests[name];
      if (body === undefined) {
        report('unknown-request', name);
        return;
      }
      const url = `http://127.0.0.1:${config.port}/`;
      try {
        const answer = await fetch(url, {
          method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body
        });
        report('posted', { name, type: answer.type, status: answer.status });
      } catch (err) {
        // The port answered no HTTP (or closed): what the page can tell, and all it learns.
        report('posted', { name, failed: String(err) });
      }
    }
  };
})();
