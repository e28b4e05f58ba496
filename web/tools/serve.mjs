// A static file server on the loopback interface for the viewer and the browser tests: files
// under one folder only, with the headers that make a page cross-origin isolated (so that
// wasm threads can run) unless asked not to.
//   node web/tools/serve.mjs [--root DIR] [--port N] [--no-isolation]
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.wasm': 'application/wasm', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.txt': 'text/plain; charset=utf-8', '.md': 'text/plain; charset=utf-8',
};

/**
 * Serves root on 127.0.0.1. routes: extra handlers by path, (req, res) => void, tried first.
 * @returns {Promise<{url: string, close: () => Promise<void>}>}
 */
export async function serve({ root, port = 0, isolated = true, routes = {} } = {}) {
  const top = fs.realpathSync(root);
  const server = http.createServer((req, res) => {
    if (isolated) {
      res.setHeader('Cross-Origin-Opener-Policy', 'same-origin');
      res.setHeader('Cross-Origin-Embedder-Policy', 'require-corp');
    }
    res.setHeader('Cross-Origin-Resource-Policy', 'same-origin');
    res.setHeader('X-Content-Type-Options', 'nosniff');
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      res.writeHead(400).end('bad request');
      return;
    }
    if (routes[pathname]) {
      routes[pathname](req, res);
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end('method not allowed');
      return;
    }
    // only files inside the root, whatever the path or its links say
    let file = path.join(top, path.normalize(pathname));
    let real;
    try {
      real = fs.realpathSync(file);
      if (fs.statSync(real).isDirectory()) {
        file = path.join(real, 'index.html');
        real = fs.realpathSync(file);
      }
    } catch {
      res.writeHead(404).end('not found');
      return;
    }
    if (real !== top && !real.startsWith(top + path.sep)) {
      res.writeHead(404).end('not found');
      return;
    }
    const stat = fs.statSync(real);
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(real).toLowerCase()] || 'application/octet-stream',
      'Content-Length': stat.size,
      'Cache-Control': 'no-store',
    });
    if (req.method === 'HEAD') res.end();
    else fs.createReadStream(real).pipe(res);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const address = server.address();
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const root = option('--root', path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..'));
  const { url } = await serve({ root, port: Number(option('--port', 8080)), isolated: !args.includes('--no-isolation') });
  console.log(`serving ${path.resolve(root)} at ${url}`);
  console.log(`viewer: ${url}/web/viewer/?src=/samples/sample.zul`);
}
