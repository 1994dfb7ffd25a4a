// Turns the built page into the C++ source of app_config::asset_table():
// every file as one brotli stream under its exact served path.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error('usage: asset-table.mjs DIST_DIR OUT_CPP');
  process.exit(2);
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
};

function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? walk(full) : [full];
  });
}

function compress(bytes) {
  return zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

const files = walk(distDir)
  .map((file) => ({ file, key: '/' + path.relative(distDir, file).split(path.sep).join('/') }))
  // Byte order of the keys, so the table can be searched by halving.
  .sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));

if (!files.some((f) => f.key === '/index.html')) {
  console.error(`asset-table: ${distDir} has no index.html`);
  process.exit(1);
}

const arrays = [];
const rows = [];
files.forEach(({ file, key }, i) => {
  const type = contentTypes[path.extname(key)];
  if (!type) {
    console.error(`asset-table: no content type for ${key}`);
    process.exit(1);
  }
  if (!/^[\x21-\x7e]+$/.test(key) || key.includes('"') || key.includes('\\')) {
    console.error(`asset-table: unusable key ${JSON.stringify(key)}`);
    process.exit(1);
  }
  const plain = fs.readFileSync(file);
  const packed = compress(plain);
  const lines = [];
  for (let at = 0; at < packed.length; at += 24) {
    lines.push(
      '  ' + Array.from(packed.subarray(at, at + 24), (b) => `0x${b.toString(16).padStart(2, '0')},`).join(''),
    );
  }
  arrays.push(`constexpr unsigned char file${i}[] = {\n${lines.join('\n')}\n};`);
  rows.push(`  {"${key}", "${type}", file${i}, ${plain.length}},`);
});

const source = `// Generated at build time from the built page; not committed.
#include <app_config/assets.hpp>

namespace app_config {
namespace {

${arrays.join('\n\n')}

constexpr Asset table[] = {
${rows.join('\n')}
};

}  // namespace

std::span<const Asset> asset_table() { return table; }

}  // namespace app_config
`;

// Rewrite only on change, so an unchanged page does not recompile.
const tmp = `${outFile}.tmp`;
if (!fs.existsSync(outFile) || fs.readFileSync(outFile, 'utf8') !== source) {
  fs.writeFileSync(tmp, source);
  fs.renameSync(tmp, outFile);
}
