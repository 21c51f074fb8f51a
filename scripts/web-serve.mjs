// Serves the built site (build-web/) as a static host must for the game:
// cross-origin isolated (threads need SharedArrayBuffer), .wasm as
// application/wasm, every response revalidated (a rebuilt site is never mixed
// with a cached old one), gzip where the browser takes it.
//
// Usage: node scripts/web-serve.mjs [folder]   (default build-web)
//   PORT (default 8080) and HOST (default 127.0.0.1; 0.0.0.0 opens it to the
//   network) choose where it listens.
// As a module: startServer({ root, host, port, isolation, onResponse }) -> { url, port, close() }.
import {createReadStream, promises as fs} from 'node:fs';
import {createServer} from 'node:http';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {gzipSync} from 'node:zlib';

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json',
    '.webmanifest': 'application/manifest+json',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.ico': 'image/x-icon',
    '.txt': 'text/plain; charset=utf-8',
    '.ogg': 'audio/ogg',
};
// Already compressed, or not worth it.
const stored = new Set(['.png', '.ogg', '.ico', '.pkg']);

export const isolationHeaders = {
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
    'Cross-Origin-Resource-Policy': 'same-origin',
};

// One gzip of each file version, kept while the server runs.
const gzipCache = new Map();
async function gzipped(file, stat) {
    const key = `${file}:${stat.mtimeMs}:${stat.size}`;
    let body = gzipCache.get(key);
    if (!body) {
        body = gzipSync(await fs.readFile(file), { level: 9 });
        gzipCache.set(key, body);
    }
    return body;
}

function send(res, status, text, headers) {
    res.writeHead(status, {...headers, 'Content-Type': 'text/plain; charset=utf-8' });
    res.end(text + '\n');
}

// The build's own folders beside the site in build-web/.
const notSite = new Set(['obj', 'obj-nothreads', 'deps']);

async function handle(root, isolation, req, res) {
    const headers = { 'Cache-Control': 'no-cache', 'X-Content-Type-Options': 'nosniff' };
    if (isolation)
        Object.assign(headers, isolationHeaders);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
        return send(res, 405, 'method not allowed', {...headers, Allow: 'GET, HEAD' });
    }
    let name;
    try {
        name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
        return send(res, 400, 'bad path', headers);
    }
    if (name.includes('\0'))
        return send(res, 400, 'bad path', headers);
    if (notSite.has(name.split('/')[1]) || name.endsWith('.log'))
        return send(res, 404, 'not found', headers);
    let file = path.join(root, path.normalize(name));
    if (file !== root && !file.startsWith(root + path.sep))
        return send(res, 404, 'not found', headers);
    let stat;
    try {
        stat = await fs.stat(file);
        if (stat.isDirectory()) {
            file = path.join(file, 'index.html');
            stat = await fs.stat(file);
        }
    } catch {
        return send(res, 404, 'not found', headers);
    }
    if (!stat.isFile())
        return send(res, 404, 'not found', headers);
    const ext = path.extname(file).toLowerCase();
    const etag = `"${stat.size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}"`;
    Object.assign(headers, {
        'Content-Type': types[ext] || 'application/octet-stream',
        ETag: etag,
        'Last-Modified': stat.mtime.toUTCString(),
        Vary: 'Accept-Encoding',
    });
    if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, headers);
        return res.end();
    }
    const gzip = !stored.has(ext) && /\bgzip\b/.test(req.headers['accept-encoding'] || '');
    if (gzip) {
        const body = await gzipped(file, stat);
        res.writeHead(200, {...headers, 'Content-Encoding': 'gzip', 'Content-Length': body.length });
        res.bodyBytes = req.method === 'HEAD' ? 0 : body.length;
        return res.end(req.method === 'HEAD' ? undefined : body);
    }
    res.writeHead(200, {...headers, 'Content-Length': stat.size });
    if (req.method === 'HEAD')
        return res.end();
    res.bodyBytes = stat.size;
    createReadStream(file).pipe(res);
}

// Starts serving root; port 0 takes a free one. isolation: false leaves out the
// cross-origin headers, as many static hosts do.
// onResponse(path, status, bodyBytes), if given, hears of every response sent.
export function startServer(
    {root = 'build-web', host = '127.0.0.1', port = 0, isolation = true, onResponse} = {}) {
    const dir = path.resolve(root);
    const server = createServer((req, res) => {
        if (onResponse) {
            res.on('finish', () => onResponse(req.url, res.statusCode, res.bodyBytes || 0));
        }
        handle(dir, isolation, req, res).catch((e) => {
            if (!res.headersSent)
                send(res, 500, 'server error', {});
            else
                res.destroy();
            console.error(`web-serve: ${req.url}: ${e.message}`);
        });
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
            const actual = server.address().port;
            const shown = host.includes(':') ? `[${host}]` : host;
            let closed;
            resolve({
                url: `http://${shown === '0.0.0.0' ? '127.0.0.1' : shown}:${actual}/`,
                port: actual,
                // Stops listening and drops open connections; once, however often called.
                close: () => (closed ??= new Promise((done) => {
                                  server.close(() => done());
                                  server.closeAllConnections?.();
                              })),
            });
        });
    });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const arg = process.argv[2];
    if (arg === '-h' || arg === '--help') {
        console.log('usage: node scripts/web-serve.mjs [folder]   (PORT=8080, HOST=127.0.0.1 by default)');
        process.exit(0);
    }
    const root = arg || 'build-web';
    const host = process.env.HOST || '127.0.0.1';
    const port = Number(process.env.PORT || 8080);
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
        console.error(`web-serve: PORT must be a port number, not '${process.env.PORT}'`);
        process.exit(2);
    }
    try {
        await fs.access(path.join(root, 'index.html'));
    } catch {
        console.error(`web-serve: ${root}/index.html not found (build it with scripts/web.sh --build)`);
        process.exit(1);
    }
    startServer({ root, host, port })
        .then(
            (s) => {
                console.log(`web-serve: serving ${root} at http://${
                    host.includes(':') ? `[${host}]` : host}:${s.port}/ (Ctrl-C stops)`);
                const stop = () => s.close().then(() => process.exit(0));
                process.on('SIGINT', stop);
                process.on('SIGTERM', stop);
            },
            (e) => {
                console.error(`web-serve: cannot listen on ${host}:${port}: ${
                    e.code === 'EADDRINUSE' ? 'the port is in use' : e.message}`);
                process.exit(1);
            },
        );
}
