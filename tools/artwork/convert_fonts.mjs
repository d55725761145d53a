// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Writes the Oxanium font files the program ships (assets/fonts/) from the pinned @fontsource/oxanium
// package: each WOFF file is unwrapped into the plain TrueType file it carries, which every Qt
// platform loads, together with the font's licence. Run by tools/artwork/update.sh.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const packageDir = join(here, 'node_modules', '@fontsource', 'oxanium');
const outputDir = join(here, '..', '..', 'assets', 'fonts');
const weights = [400, 500, 600, 700, 800];
const styleNames = { 400: 'Regular', 500: 'Medium', 600: 'SemiBold', 700: 'Bold', 800: 'ExtraBold' };
// The extended Latin glyphs are a font of their own; the program names it as the fallback of
// "Oxanium" so that names such as "Łódź" are drawn in Oxanium too.
const subsets = { 'latin': 'Oxanium', 'latin-ext': 'Oxanium Latin Extended' };

// The web files name each weight as a family of its own ("Oxanium ExtraBold", style "Regular"), so
// that desktop font systems see only Regular and Bold under "Oxanium". The name table is rewritten
// to one family with a style per weight (name ids 1, 2, 4, 16 and 17, Windows platform, US English).
function renameFont(tables, family, style) {
    const name = tables.find((t) => t.tag === 'name');
    const old = name.data;
    const count = old.readUInt16BE(2);
    const stringsAt = old.readUInt16BE(4);
    const records = new Map();
    for (let i = 0; i < count; ++i) {
        const at = 6 + 12 * i;
        const [platform, encoding, language, id, length, offset] =
            [0, 2, 4, 6, 8, 10].map((k) => old.readUInt16BE(at + k));
        if (platform !== 3 || encoding !== 1 || language !== 0x409) continue;
        records.set(id, old.subarray(stringsAt + offset, stringsAt + offset + length));
    }
    const utf16be = (text) => Buffer.from(text, 'utf16le').swap16();
    records.set(1, utf16be(family));
    records.set(2, utf16be(style));
    records.set(4, utf16be(style === 'Regular' ? family : `${family} ${style}`));
    records.set(16, utf16be(family));
    records.set(17, utf16be(style));
    const ids = [...records.keys()].sort((a, b) => a - b);
    const header = Buffer.alloc(6 + 12 * ids.length);
    header.writeUInt16BE(0, 0);
    header.writeUInt16BE(ids.length, 2);
    header.writeUInt16BE(header.length, 4);
    let offset = 0;
    ids.forEach((id, i) => {
        const at = 6 + 12 * i;
        [3, 1, 0x409, id, records.get(id).length, offset].forEach((v, k) => header.writeUInt16BE(v, at + 2 * k));
        offset += records.get(id).length;
    });
    name.data = Buffer.concat([header, ...ids.map((id) => records.get(id))]);
}

function checksum(data) {
    const padded = Buffer.alloc((data.length + 3) & ~3);
    data.copy(padded);
    let sum = 0;
    for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0;
    return sum;
}

// WOFF 1.0: a 44-byte header, a 20-byte directory entry per table, then each table, zlib-compressed
// when its compressed length is below its original length.
function woffToSfnt(woff, family, style) {
    if (woff.toString('latin1', 0, 4) !== 'wOFF') throw new Error('not a WOFF file');
    const flavor = woff.readUInt32BE(4);
    const numTables = woff.readUInt16BE(12);
    const tables = [];
    for (let i = 0; i < numTables; ++i) {
        const entry = 44 + 20 * i;
        const tag = woff.toString('latin1', entry, entry + 4);
        const offset = woff.readUInt32BE(entry + 4);
        const compLength = woff.readUInt32BE(entry + 8);
        const origLength = woff.readUInt32BE(entry + 12);
        const origChecksum = woff.readUInt32BE(entry + 16);
        const stored = woff.subarray(offset, offset + compLength);
        const data = compLength < origLength ? inflateSync(stored) : Buffer.from(stored);
        if (data.length !== origLength) throw new Error(`table ${tag}: wrong length`);
        if (checksum(data) !== origChecksum && tag !== 'head') throw new Error(`table ${tag}: bad checksum`);
        tables.push({ tag, data });
    }
    renameFont(tables, family, style);
    const head = tables.find((t) => t.tag === 'head');
    head.data.writeUInt32BE(0, 8); // checkSumAdjustment, set below over the whole file
    tables.sort((a, b) => (a.tag < b.tag ? -1 : a.tag > b.tag ? 1 : 0));
    let entrySelector = 0;
    while (2 ** (entrySelector + 1) <= numTables) ++entrySelector;
    const searchRange = 16 * 2 ** entrySelector;
    const header = Buffer.alloc(12 + 16 * numTables);
    header.writeUInt32BE(flavor, 0);
    header.writeUInt16BE(numTables, 4);
    header.writeUInt16BE(searchRange, 6);
    header.writeUInt16BE(entrySelector, 8);
    header.writeUInt16BE(numTables * 16 - searchRange, 10);
    const parts = [header];
    let offset = header.length;
    tables.forEach((table, i) => {
        const record = 12 + 16 * i;
        header.write(table.tag, record, 'latin1');
        header.writeUInt32BE(checksum(table.data), record + 4);
        header.writeUInt32BE(offset, record + 8);
        header.writeUInt32BE(table.data.length, record + 12);
        const padded = Buffer.alloc((table.data.length + 3) & ~3);
        table.data.copy(padded);
        parts.push(padded);
        offset += padded.length;
    });
    const font = Buffer.concat(parts);
    const headAt = header.readUInt32BE(12 + 16 * tables.indexOf(head) + 8);
    font.writeUInt32BE((0xB1B0AFBA - checksum(font)) >>> 0, headAt + 8);
    return font;
}

mkdirSync(outputDir, { recursive: true });
for (const [subset, family] of Object.entries(subsets)) {
    for (const weight of weights) {
        const name = `oxanium-${subset}-${weight}-normal`;
        const woff = readFileSync(join(packageDir, 'files', `${name}.woff`));
        writeFileSync(join(outputDir, `${name}.ttf`), woffToSfnt(woff, family, styleNames[weight]));
        console.log(`assets/fonts/${name}.ttf`);
    }
}
writeFileSync(join(outputDir, 'OFL.txt'), readFileSync(join(packageDir, 'LICENSE')));
const version = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8')).version;
writeFileSync(join(outputDir, 'README.md'),
    '# Oxanium\n\nThe font of every text in the program, in the weights it uses (400 to 800), each in\n' +
    'two files: the Latin subset and the extended Latin subset. Made by `tools/artwork/update.sh` from\n' +
    `the npm package \`@fontsource/oxanium\` ${version} (WOFF files unwrapped into TrueType).\n` +
    'Licensed under the SIL Open Font License 1.1: see OFL.txt.\n');
