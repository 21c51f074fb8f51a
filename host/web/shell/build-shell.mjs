// Adds the app shell to a built site: the manifest, its icons, the page's shell
// script and the service worker with the list of the site's files.
// Usage: node host/web/shell/build-shell.mjs <site folder>
//
// The site is every file at the folder's top and in icons/; the build's own
// folders beside it (obj/, obj-nothreads/, deps/) are not part of it.
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const site = process.argv[2];
if (!site || !fs.existsSync(path.join(site, 'index.html'))) {
    console.error(
        `build-shell: ${site ? site + '/index.html not found' : 'usage: build-shell.mjs <site folder>'}`);
    process.exit(2);
}

const copy = (from, to) => {
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.copyFileSync(from, to);
};
copy(path.join(here, 'manifest.webmanifest'), path.join(site, 'manifest.webmanifest'));
copy(path.join(here, 'shell.js'), path.join(site, 'shell.js'));
for (const icon of ['tonefall-192.png', 'tonefall-512.png', 'tonefall.svg']) {
    copy(path.join(repo, 'resources/icons', icon), path.join(site, 'icons', icon));
}

// Browsers ask for /favicon.ico whatever the page says: an icon file holding the
// 32 pixel PNG.
const png = fs.readFileSync(path.join(repo, 'resources/icons/tonefall-32.png'));
const ico = Buffer.alloc(22);
ico.writeUInt16LE(1, 2);   // type: icon
ico.writeUInt16LE(1, 4);   // one image
ico.writeUInt8(32, 6);     // width
ico.writeUInt8(32, 7);     // height
ico.writeUInt16LE(1, 10);  // colour planes
ico.writeUInt16LE(32, 12); // bits per pixel
ico.writeUInt32LE(png.length, 14);
ico.writeUInt32LE(22, 18); // where the PNG starts
fs.writeFileSync(path.join(site, 'favicon.ico'), Buffer.concat([ico, png]));

// The page links the manifest and loads the shell first, in its head.
const indexPath = path.join(site, 'index.html');
let index = fs.readFileSync(indexPath, 'utf8');
const head = [];
if (!/<link[^>]+rel="manifest"/.test(index))
    head.push('<link rel="manifest" href="manifest.webmanifest">');
if (!/<link[^>]+rel="apple-touch-icon"/.test(index))
    head.push('<link rel="apple-touch-icon" href="icons/tonefall-192.png">');
if (!/<script[^>]+src="shell\.js"/.test(index))
    head.push('<script src="shell.js"></script>');
if (head.length) {
    if (!index.includes('</head>')) {
        console.error(`build-shell: ${indexPath} has no </head>`);
        process.exit(1);
    }
    index = index.replace('</head>', head.join('\n') + '\n</head>');
    fs.writeFileSync(indexPath, index);
}

const files = [];
for (const entry of fs.readdirSync(site, { withFileTypes: true })) {
    if (entry.isFile() && entry.name !== 'sw.js' && !entry.name.endsWith('.log'))
        files.push(entry.name);
}
for (const entry of fs.readdirSync(path.join(site, 'icons'), { withFileTypes: true })) {
    if (entry.isFile())
        files.push('icons/' + entry.name);
}
files.sort();
const template = fs.readFileSync(path.join(here, 'sw.js'), 'utf8');
const digest = createHash('sha256').update(template);
for (const f of files)
    digest.update(f + '\0').update(fs.readFileSync(path.join(site, f)));
const version = digest.digest('hex').slice(0, 16);
// Each build's own files apart: the worker keeps the ones its pages use.
const buildOf = (f) => (/^tonefall-nothreads\./.test(f)              ? 'nothreads'
                        : /^tonefall\.(js|wasm|worker\.js)$/.test(f) ? 'threads'
                                                                     : '');
const builds = {
    threads: files.filter((f) => buildOf(f) === 'threads'),
    nothreads: files.filter((f) => buildOf(f) === 'nothreads')
};
// "./" is the page as a start address names it.
const common = JSON.stringify(['./', ...files.filter((f) => !buildOf(f))]);
const sw = template.replace('@VERSION@', version)
               .replace('@FILES@', common)
               .replace('@BUILDS@', JSON.stringify(builds));
fs.writeFileSync(path.join(site, 'sw.js'), sw);
console.log(`build-shell: ${files.length} files for offline play, version ${version}`);
