// SPDX-License-Identifier: MIT
// The kreader console's page: the readers live through the server's event stream, the card views
// drawn from the JSON routes, the NDEF editor and the frame trace. Plain JavaScript, no library.
"use strict";

const TOKEN = document.querySelector('meta[name="kreader-token"]').content;
const $ = (id) => document.getElementById(id);
const readers = new Map();  // index -> the reader's JSON
let current = 0;            // the reader the card views use

// ---- helpers -----------------------------------------------------------------------------------

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== null && v !== undefined && v !== false) e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}
const bytes = (hex) => (hex ? hex.match(/../g).map((b) => parseInt(b, 16)) : []);
const spaced = (hex) => (hex ? hex.match(/../g).join(" ") : "");
const ascii = (hex) => bytes(hex).map((b) => (b >= 32 && b < 127 ? String.fromCharCode(b) : ".")).join("");
const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, "0");

function status(id, text, error) {
  const s = $(id);
  s.textContent = text || "";
  s.classList.toggle("error", !!error);
}

async function api(path, fields) {
  const url = path + (path.includes("?") ? "&" : "?") + "reader=" + current;
  const options = fields
    ? { method: "POST", headers: { "X-Kreader-Token": TOKEN }, body: new URLSearchParams(fields) }
    : {};
  const r = await fetch(url, options);
  if (!r.ok && r.headers.get("Content-Type")?.startsWith("text/plain")) return { error: await r.text() };
  return r.json();
}

function download(name, type, data) {
  const a = el("a", { href: URL.createObjectURL(new Blob([data], { type })), download: name });
  document.body.append(a);
  a.click();
  a.remove();
}

// ---- views and the readers -------------------------------------------------------------------

const KIND_VIEW = (kind) =>
  kind >= 1 && kind <= 3 ? "mifare" : kind >= 4 && kind <= 10 ? "type2"
    : kind >= 17 && kind <= 22 ? "iso15693" : kind >= 23 && kind <= 25 ? "felica" : null;
const NDEF_KINDS = (kind) => kind === 2 || kind === 3 || (kind >= 4 && kind <= 10) || kind === 13
  || (kind >= 17 && kind <= 22);

function show(view) {
  for (const b of document.querySelectorAll("#tabs button"))
    b.classList.toggle("on", b.dataset.view === view);
  for (const s of document.querySelectorAll("main > section")) s.hidden = s.id !== "view-" + view;
}
for (const b of document.querySelectorAll("#tabs button"))
  b.addEventListener("click", () => show(b.dataset.view));

function cardText(card) {
  return card ? `${card.kindName} · ${card.technology} · UID ${spaced(card.uid)}` : "";
}

function drawReaders() {
  const body = document.querySelector("#readers tbody");
  body.replaceChildren();
  const select = $("reader");
  const chosen = select.value;
  select.replaceChildren();
  for (const r of [...readers.values()].sort((a, b) => a.index - b.index)) {
    body.append(el("tr", { id: "reader-" + r.index },
      el("td", { text: r.index }),
      el("td", { text: r.address }),
      el("td", { class: r.online ? "online" : "offline", text: r.online ? "online" : "offline" }),
      el("td", { text: r.version ?? "" }),
      el("td", { text: r.busAddress ?? "" }),
      el("td", { class: "hex", text: r.serial }),
      el("td", { class: "card", id: "reader-" + r.index + "-card", text: cardText(r.card) || "—" })));
    select.append(el("option", { value: r.index, text: `${r.index}: ${r.address}` }));
  }
  if (chosen !== "") select.value = chosen;
  current = Number(select.value || 0);
  const r = readers.get(current);
  const card = r && r.card;
  $("field").textContent = card ? cardText(card) : r && !r.online ? "reader offline" : "no card";
  const view = card ? KIND_VIEW(card.kind) : null;
  for (const b of document.querySelectorAll("#tabs button"))
    b.classList.toggle("has-card", !!card && (b.dataset.view === view
      || (b.dataset.view === "ndef" && NDEF_KINDS(card.kind))));
}
$("reader").addEventListener("change", () => { current = Number($("reader").value); drawReaders(); });

// The event stream: the readers' state as it changes, and the frames of the trace.
function connect() {
  const source = new EventSource("/api/events");
  source.addEventListener("open", () => { $("stream").textContent = "live"; $("stream").classList.remove("off"); });
  source.addEventListener("error", () => { $("stream").textContent = "reconnecting"; $("stream").classList.add("off"); });
  source.addEventListener("reader", (e) => {
    const r = JSON.parse(e.data);
    readers.set(r.index, r);
    drawReaders();
  });
  source.addEventListener("trace", (e) => addFrame(JSON.parse(e.data)));
}

// ---- MIFARE Classic ------------------------------------------------------------------------------

// What each key may do with a data block, by its access bits C1 C2 C3: read, write, increment,
// decrement/transfer/restore.
const DATA_ACCESS = {
  "000": ["A|B", "A|B", "A|B", "A|B"], "010": ["A|B", "never", "never", "never"],
  "100": ["A|B", "B", "never", "never"], "110": ["A|B", "B", "B", "A|B"],
  "001": ["A|B", "never", "never", "A|B"], "011": ["B", "B", "never", "never"],
  "101": ["B", "never", "never", "never"], "111": ["never", "never", "never", "never"],
};
// The sector trailer's: key A read, key A write, access bits read, access bits write, key B read,
// key B write.
const TRAILER_ACCESS = {
  "000": ["never", "A", "A", "never", "A", "A"], "010": ["never", "never", "A", "never", "A", "never"],
  "100": ["never", "B", "A|B", "never", "never", "B"], "110": ["never", "never", "A|B", "never", "never", "never"],
  "001": ["never", "A", "A", "A", "A", "A"], "011": ["never", "B", "A|B", "B", "never", "B"],
  "101": ["never", "never", "A|B", "B", "never", "never"], "111": ["never", "never", "A|B", "never", "never", "never"],
};

// The access conditions of the trailer's bytes 6-8: per block group "C1C2C3", and whether the
// inverted copies agree (a card refuses a sector whose bits do not).
function accessBits(trailer) {
  const t = bytes(trailer);
  const c1 = t[7] >> 4, c2 = t[8] & 15, c3 = t[8] >> 4;
  const valid = (~t[6] & 15) === c1 && ((~t[6] >> 4) & 15) === c2 && (~t[7] & 15) === c3;
  const groups = [0, 1, 2, 3].map((i) => `${(c1 >> i) & 1}${(c2 >> i) & 1}${(c3 >> i) & 1}`);
  return { valid, groups };
}

let lastDump = null;

function accessCell(who, keyBReadable) {
  // Where key B can be read it serves as data, not as a key: what only B may do, nobody may.
  const shown = keyBReadable && who === "B" ? "never (key B readable)" : keyBReadable && who === "A|B" ? "A" : who;
  return el("td", { class: shown.startsWith("never") ? "never" : "", text: shown });
}

function drawSector(s, large) {
  const refused = !s.key;
  const box = el("div", { class: "sector" + (refused ? " refused" : ""), id: "sector-" + s.sector },
    el("h3", {}, `Sector ${s.sector} `, el("span", { text: refused
      ? "refused: no key given opens it"
      : `blocks ${s.firstBlock}–${s.firstBlock + s.blocks.length - 1}, opened with key ${s.key.type} (${s.key.source})` })));
  if (refused) return box;
  const blocks = el("table", { class: "grid blocks" },
    el("tr", {}, el("th", { text: "block" }), el("th", { text: "hex" }), el("th", { text: "ASCII" }), el("th", {})));
  s.blocks.forEach((hex, i) => {
    const n = s.firstBlock + i;
    const trailer = i === s.blocks.length - 1;
    const writable = !trailer && n !== 0 && hex !== null;
    blocks.append(el("tr", { class: trailer ? "trailer" : "", "data-block": n },
      el("td", { text: n }),
      el("td", { class: "hex", text: hex === null ? "read refused" : spaced(hex) }),
      el("td", { class: "ascii", text: hex === null ? "" : ascii(hex) }),
      el("td", {}, writable ? el("button", { type: "button", class: "write", text: "write…", onclick: () => editBlock(n, hex) }) : null)));
  });
  const trailer = s.blocks[s.blocks.length - 1];
  const cols = el("div", { class: "cols" }, blocks);
  if (trailer) {
    const bits = accessBits(trailer);
    const keyBReadable = ["000", "010", "001"].includes(bits.groups[3]);
    const data = el("table", { class: "grid access", "data-sector": s.sector },
      el("tr", {}, ...["block", "C1 C2 C3", "read", "write", "increment", "decrement, transfer, restore"].map((t) => el("th", { text: t }))));
    for (let g = 0; g < 3; ++g) {
      const label = large ? `${s.firstBlock + 5 * g}–${s.firstBlock + 5 * g + 4}` : `${s.firstBlock + g}`;
      data.append(el("tr", { "data-group": g }, el("td", { text: label }), el("td", { text: bits.groups[g].split("").join(" ") }),
        ...DATA_ACCESS[bits.groups[g]].map((w) => accessCell(w, keyBReadable))));
    }
    const t = TRAILER_ACCESS[bits.groups[3]];
    const tr = el("table", { class: "grid trailer-access", "data-sector": s.sector },
      el("tr", {}, el("th", { text: "trailer" }), el("th", { text: "C1 C2 C3" }),
        ...["key A read", "key A write", "access bits read", "access bits write", "key B read", "key B write"].map((x) => el("th", { text: x }))),
      el("tr", { "data-group": 3 }, el("td", { text: String(s.firstBlock + s.blocks.length - 1) }),
        el("td", { text: bits.groups[3].split("").join(" ") }), ...t.map((w) => accessCell(w, false))));
    const side = el("div", {}, data, tr);
    if (!bits.valid) side.prepend(el("p", { class: "status error", text: "The access bits and their inverted copy disagree: the card treats this sector as locked." }));
    else if (keyBReadable) side.append(el("p", { class: "hint", text: "Key B is readable here, so it serves as data: the card refuses it as a key." }));
    cols.append(side);
  }
  box.append(cols);
  return box;
}

function drawMfc(r) {
  lastDump = r.sectors ? r : null;
  $("mfc-mfd").disabled = $("mfc-json").disabled = !lastDump;
  const map = $("mfc-map"), list = $("mfc-sectors");
  map.replaceChildren();
  list.replaceChildren();
  if (r.error) status("mfc-status", r.error, true);
  if (!r.sectors) return;
  const opened = r.sectors.filter((s) => s.key).length;
  if (!r.error) status("mfc-status", `${r.card.kindName} ${spaced(r.card.uid)}: ${opened} of ${r.sectors.length} sectors opened`);
  for (const s of r.sectors) {
    map.append(el("a", { class: "tile " + (s.key ? s.key.type : "refused"), href: "#sector-" + s.sector,
      title: s.key ? `key ${s.key.type}: ${s.key.source}` : "refused" }, `S${s.sector}`, el("br"), s.key ? `key ${s.key.type}` : "refused"));
    list.append(drawSector(s, s.blocks.length === 16));
  }
}

async function keyFields() {
  const f = { keys: $("mfc-keys").value };
  const file = $("mfc-keyfile").files[0];
  if (file) f.keyfile = await file.text();
  return f;
}

$("mfc-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  status("mfc-status", "reading…");
  drawMfc(await api("/api/mfc/read", await keyFields()));
});

// The card image as the reader read it: 16 bytes a block, refused blocks as zeros.
$("mfc-mfd").addEventListener("click", () => {
  const out = [];
  for (const s of lastDump.sectors) {
    const n = s.firstBlock < 128 ? 4 : 16;
    for (let i = 0; i < n; ++i) out.push(...(s.blocks[i] ? bytes(s.blocks[i]) : new Array(16).fill(0)));
  }
  download(`${lastDump.card.uid}.mfd`, "application/octet-stream", new Uint8Array(out));
});
$("mfc-json").addEventListener("click", () =>
  download(`${lastDump.card.uid}.json`, "application/json", JSON.stringify(lastDump, null, 2)));

let pendingWrite = null;
function editBlock(block, hex) {
  const row = document.querySelector(`tr[data-block="${block}"]`);
  const cell = row.children[1];
  const input = el("input", { type: "text", class: "block-data", size: 40, value: hex, spellcheck: "false" });
  const go = el("button", { type: "button", class: "block-write", text: "write" });
  cell.replaceChildren(input, go);
  row.querySelector("button.write").hidden = true;
  go.addEventListener("click", () => {
    const data = input.value.replace(/[\s:-]/g, "").toUpperCase();
    if (!/^[0-9A-F]{32}$/.test(data)) { status("mfc-status", "a block takes 16 bytes: 32 hex digits", true); return; }
    pendingWrite = { block, data };
    $("mfc-confirm-text").textContent = `Write block ${block} with ${spaced(data)}? The card keeps no copy of what it held.`;
    $("mfc-confirm").showModal();
  });
}
$("mfc-confirm").addEventListener("close", async () => {
  if ($("mfc-confirm").returnValue !== "write" || !pendingWrite) return;
  const w = pendingWrite;
  pendingWrite = null;
  status("mfc-status", `writing block ${w.block}…`);
  const r = await api("/api/mfc/write", { ...(await keyFields()), block: w.block, data: w.data });
  if (r.error) { status("mfc-status", r.error, true); return; }
  drawMfc(await api("/api/mfc/read", await keyFields()));
  status("mfc-status", `block ${r.block} written with key ${r.key.type} (${r.key.source}); it reads ${spaced(r.data)}`);
});

// ---- Ultralight and NTAG -----------------------------------------------------------------------

// The special pages of each Type 2 layout: [first, last, role, label].
function type2Layout(kind, pages) {
  const roles = [[0, 0, "uid", "UID 0–2, BCC0"], [1, 1, "uid", "UID 3–6"], [2, 2, "lock", "BCC1, internal, static lock bytes"],
    [3, 3, kind === 4 || kind === 5 ? "otp" : "cc", kind === 4 || kind === 5 ? "OTP (capability container under NDEF)" : "capability container"]];
  const config = {
    6: [[40, 40, "lock", "dynamic lock bytes"], [41, 41, "config", "16-bit counter"], [42, 42, "config", "AUTH0"], [43, 43, "config", "AUTH1"], [44, 47, "secret", "3DES key (write only)"]],
    7: [[16, 16, "config", "CFG0 (AUTH0)"], [17, 17, "config", "CFG1 (ACCESS)"], [18, 18, "secret", "PWD (write only)"], [19, 19, "config", "PACK"]],
    8: [[40, 40, "lock", "dynamic lock bytes"], [41, 41, "config", "CFG0 (AUTH0)"], [42, 42, "config", "CFG1 (ACCESS)"], [43, 43, "secret", "PWD (write only)"], [44, 44, "config", "PACK"]],
    9: [[130, 130, "lock", "dynamic lock bytes"], [131, 131, "config", "CFG0 (AUTH0)"], [132, 132, "config", "CFG1 (ACCESS)"], [133, 133, "secret", "PWD (write only)"], [134, 134, "config", "PACK"]],
    10: [[226, 226, "lock", "dynamic lock bytes"], [227, 227, "config", "CFG0 (AUTH0)"], [228, 228, "config", "CFG1 (ACCESS)"], [229, 229, "secret", "PWD (write only)"], [230, 230, "config", "PACK"]],
  };
  const all = roles.concat(config[kind] || []);
  return (p) => all.find(([a, b]) => p >= a && p <= b) || (p < pages ? [p, p, "data", "user data"] : null);
}

// Which pages the lock bytes lock: the static ones (page 2, bytes 2 and 3) and the dynamic ones.
function type2Locked(kind, pages) {
  const locked = new Set();
  const p2 = bytes(pages[2]);
  if (p2.length === 4) {
    if (p2[2] & 0x08) locked.add(3);
    for (let b = 4; b < 8; ++b) if (p2[2] & (1 << b)) locked.add(b);
    for (let b = 0; b < 8; ++b) if (p2[3] & (1 << b)) locked.add(8 + b);
  }
  const dyn = { 6: 40, 8: 40, 9: 130, 10: 226 }[kind];
  const d = dyn !== undefined ? bytes(pages[dyn]) : [];
  if (d.length === 4) {
    if (kind === 6) {  // Ultralight C: 4-page groups from page 16, bits 1-3 and 5-7 of byte 0
      [1, 2, 3, 5, 6, 7].forEach((bit, i) => { if (d[0] & (1 << bit)) for (let p = 0; p < 4; ++p) locked.add(16 + 4 * i + p); });
    } else {
      const per = kind === 8 ? 2 : 16;  // NTAG213: 2 pages a bit; NTAG215/216: 16
      for (let bit = 0; bit < 16; ++bit) {
        if (!((bit < 8 ? d[0] : d[1]) & (1 << (bit & 7)))) continue;
        for (let p = 0; p < per; ++p) if (16 + bit * per + p < dyn) locked.add(16 + bit * per + p);
      }
    }
  }
  return locked;
}

function drawType2(r) {
  const table = $("ul-pages");
  table.replaceChildren();
  $("ul-legend").replaceChildren();
  if (r.error) { status("ul-status", r.error, true); return; }
  const locked = type2Locked(r.kind, r.pages);
  const role = type2Layout(r.kind, r.pages.length);
  status("ul-status", `${r.card.kindName} ${spaced(r.card.uid)}: ${r.pages.length} pages, ${locked.size} locked`);
  for (const [c, t] of [["uid", "UID"], ["lock", "lock bytes"], ["otp", "OTP"], ["cc", "capability container"], ["config", "configuration"], ["secret", "write-only secret"], ["data", "user data"]])
    $("ul-legend").append(el("span", { class: "r-" + c, text: t }));
  table.append(el("tr", {}, ...["page", "hex", "ASCII", "role", "locked"].map((t) => el("th", { text: t }))));
  r.pages.forEach((hex, p) => {
    const [, , c, label] = role(p);
    table.append(el("tr", { "data-page": p, class: "r-" + c },
      el("td", { text: `${p} (0x${hex2(p)})` }),
      el("td", { text: hex === null ? "read refused" : spaced(hex) }),
      el("td", { class: "ascii", text: hex === null ? "" : ascii(hex) }),
      el("td", { class: "role", text: label }),
      el("td", { class: locked.has(p) ? "locked" : "", text: locked.has(p) ? "locked" : "" })));
  });
}
$("ul-read").addEventListener("click", async () => { status("ul-status", "reading…"); drawType2(await api("/api/ul")); });

// ---- ISO 15693 and FeliCa ------------------------------------------------------------------------

function drawVicinity(r) {
  $("v-info").replaceChildren();
  $("v-blocks").replaceChildren();
  if (r.error && !r.list) { status("v-status", r.error, true); return; }
  const locked = r.list.filter((b) => b.locked).length;
  status("v-status", `${r.card.kindName} ${spaced(r.card.uid)}: ${r.blocks} blocks of ${r.blockSize} bytes, ${locked} locked`);
  const n = (v) => (v === null || v < 0 ? "—" : "0x" + hex2(v));
  $("v-info").append(el("tr", {}, ...["UID", "DSFID", "AFI", "IC reference", "blocks", "block size"].map((t) => el("th", { text: t }))),
    el("tr", {}, el("td", { class: "hex", text: spaced(r.card.uid) }), el("td", { text: n(r.dsfid) }), el("td", { text: n(r.afi) }),
      el("td", { text: n(r.icReference) }), el("td", { text: r.blocks }), el("td", { text: r.blockSize })));
  $("v-blocks").append(el("tr", {}, ...["block", "hex", "ASCII", "lock"].map((t) => el("th", { text: t }))));
  for (const b of r.list)
    $("v-blocks").append(el("tr", { "data-block": b.block }, el("td", { text: b.block }),
      el("td", { text: b.data === null ? "read refused" : spaced(b.data) }), el("td", { class: "ascii", text: b.data ? ascii(b.data) : "" }),
      el("td", { class: b.locked ? "locked" : "", text: b.locked === null ? "unknown" : b.locked ? "locked" : "unlocked" })));
}
$("v-read").addEventListener("click", async () => { status("v-status", "reading…"); drawVicinity(await api("/api/iso15693")); });

function drawFelica(r) {
  const box = $("f-services");
  box.replaceChildren();
  if (r.error && !r.services) { status("f-status", r.error, true); return; }
  status("f-status", `${r.card.kindName}: IDm ${spaced(r.card.idm)}, PMm ${spaced(r.card.pmm)}, ${r.services.length} areas and services`);
  const list = el("table", { class: "grid", id: "f-list" }, el("tr", {}, ...["code", "kind", "key version", "blocks read"].map((t) => el("th", { text: t }))));
  for (const s of r.services)
    list.append(el("tr", { "data-service": s.code }, el("td", { class: "hex", text: s.code }),
      el("td", { text: s.area ? "area" : s.needsKey ? "service, needs a key" : "service without a key" }),
      el("td", { text: "0x" + s.keyVersion.toString(16).toUpperCase().padStart(4, "0") }), el("td", { text: s.area || s.needsKey ? "—" : s.blocks.length })));
  box.append(list);
  for (const s of r.services.filter((x) => x.blocks.length)) {
    const t = el("table", { class: "grid mono" }, el("tr", {}, ...["block", "hex", "ASCII"].map((x) => el("th", { text: x }))));
    s.blocks.forEach((hex, i) => t.append(el("tr", {}, el("td", { text: i }), el("td", { text: spaced(hex) }), el("td", { class: "ascii", text: ascii(hex) }))));
    box.append(el("h3", { text: `Service ${s.code}` }), t);
  }
}
$("f-read").addEventListener("click", async () => { status("f-status", "reading…"); drawFelica(await api("/api/felica")); });

// ---- NDEF ----------------------------------------------------------------------------------------

// The URI identifier codes' prefixes (NFC Forum URI record type), for the size estimate.
const URI_PREFIXES = ["", "http://www.", "https://www.", "http://", "https://", "tel:", "mailto:",
  "ftp://anonymous:anonymous@", "ftp://ftp.", "ftps://", "sftp://", "smb://", "nfs://", "ftp://",
  "dav://", "news:", "telnet://", "imap:", "rtsp://", "urn:", "pop:", "sip:", "sips:", "tftp:",
  "btspp://", "btl2cap://", "btgoep://", "tcpobex://", "irdaobex://", "file://", "urn:epc:id:",
  "urn:epc:tag:", "urn:epc:pat:", "urn:epc:raw:", "urn:epc:", "urn:nfc:"];
const utf8 = (s) => new TextEncoder().encode(s).length;

let ndef = { records: [], capacity: -1, size: 0, exact: true };

function recordPayload(r) {
  if (r.kind === "text") return 3 + utf8(r.value);  // status byte, "en"
  if (r.kind === "uri") {
    const p = URI_PREFIXES.reduce((best, x) => (x && r.value.startsWith(x) && x.length > best.length ? x : best), "");
    return 1 + utf8(r.value) - p.length;
  }
  return r.value.replace(/[\s:-]/g, "").length / 2;
}
// The TLV image the library writes: short records (header, type length, payload length), the TLV
// head (2 bytes, 4 past 254) and the terminator.
function estimate(records) {
  const body = records.reduce((n, r) => n + 3 + (r.kind === "text" || r.kind === "uri" ? 1 : utf8(r.type)) + recordPayload(r), 0);
  return body + (body > 254 ? 4 : 2) + 1;
}

function drawSize() {
  const cap = ndef.capacity;
  const size = ndef.exact ? ndef.size : estimate(ndef.records);
  const fill = $("ndef-fill");
  fill.style.width = cap > 0 ? Math.min(100, (100 * size) / cap) + "%" : "0";
  fill.classList.toggle("over", cap > 0 && size > cap);
  $("ndef-size-text").textContent = `${ndef.exact ? "" : "≈ "}${size} bytes` + (cap > 0 ? ` of ${cap}` : " (capacity not known)");
}

// The language of each record of a message area's NDEF TLV (null where it is no Text record):
// the library gives a Text record's text alone.
function textLanguages(hex) {
  const b = bytes(hex);
  let at = 0;
  while (at < b.length && b[at] !== 0x03) {
    if (b[at] === 0x00) { ++at; continue; }  // NULL TLV
    if (b[at] === 0xFE || at + 1 >= b.length) return [];
    const long = b[at + 1] === 0xFF;
    at += (long ? 4 + ((b[at + 2] << 8) | b[at + 3]) : 2 + b[at + 1]);
  }
  if (at + 1 >= b.length) return [];
  const long = b[at + 1] === 0xFF;
  const end = Math.min(b.length, at + (long ? 4 + ((b[at + 2] << 8) | b[at + 3]) : 2 + b[at + 1]));
  at += long ? 4 : 2;
  const langs = [];
  while (at + 2 < end) {
    const h = b[at], sr = h & 0x10, il = h & 0x08, tnf = h & 7;
    const typeLength = b[at + 1];
    let p = at + 2, payload;
    if (sr) payload = b[p++];
    else { payload = ((b[p] << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3]) >>> 0; p += 4; }
    const idLength = il ? b[p++] : 0;
    const type = String.fromCharCode(...b.slice(p, p + typeLength));
    const start = p + typeLength + idLength;
    if (tnf === 1 && type === "T" && start < end) {
      const n = b[start] & 0x3f;
      langs.push(String.fromCharCode(...b.slice(start + 1, start + 1 + n)));
    } else {
      langs.push(null);
    }
    at = start + payload;
    if (h & 0x40) break;  // the message's last record
  }
  return langs;
}

function recordView(r) {
  if (r.kind === "text") {
    const lang = r.lang ? `language ${r.lang}` : "language not read";
    return el("span", { text: `Text (${lang}), ${utf8(r.value)} bytes: “${r.value}”` });
  }
  if (r.kind === "uri") {
    const safe = /^(https?:|mailto:|tel:)/i.test(r.value);
    return el("span", {}, "URI: ", safe ? el("a", { href: r.value, target: "_blank", rel: "noopener noreferrer", text: r.value }) : r.value);
  }
  return el("span", { text: `${r.kind === "mime" ? "MIME type" : "external type"} ${r.type}, ${recordPayload(r)} bytes` });
}

function drawNdef() {
  const list = $("ndef-records");
  list.replaceChildren();
  ndef.records.forEach((r, i) => {
    const kind = el("select", { class: "r-kind" }, ...[["text", "Text"], ["uri", "URI"], ["mime", "MIME"], ["external", "external"]]
      .map(([v, t]) => el("option", { value: v, text: t, selected: r.kind === v })));
    const value = el("input", { type: "text", class: "r-value", value: r.value, spellcheck: "false",
      placeholder: r.kind === "text" ? "text" : r.kind === "uri" ? "https://…" : "payload in hex" });
    const type = el("input", { type: "text", class: "r-type", value: r.type, hidden: r.kind === "text" || r.kind === "uri", placeholder: "type" });
    const edit = () => { r.kind = kind.value; r.value = value.value; r.type = type.value; r.lang = "en (as the library writes it)"; ndef.exact = false; drawNdef(); };
    kind.addEventListener("change", edit);
    value.addEventListener("change", edit);
    type.addEventListener("change", edit);
    const move = (d) => () => { const j = i + d; if (j < 0 || j >= ndef.records.length) return;
      [ndef.records[i], ndef.records[j]] = [ndef.records[j], ndef.records[i]]; ndef.exact = false; drawNdef(); };
    list.append(el("li", { "data-record": i },
      el("div", { class: "row" }, kind, type, value,
        el("button", { type: "button", class: "r-up", text: "↑", title: "move up", onclick: move(-1) }),
        el("button", { type: "button", class: "r-down", text: "↓", title: "move down", onclick: move(1) }),
        el("button", { type: "button", class: "r-remove", text: "remove", onclick: () => { ndef.records.splice(i, 1); ndef.exact = false; drawNdef(); } })),
      el("div", { class: "shown" }, recordView(r))));
  });
  drawSize();
}

function takeNdef(r) {
  if (r.error) status("ndef-status", r.error, true);
  if (!r.records) return;
  const langs = r.raw ? textLanguages(r.raw) : [];
  ndef = {
    records: r.records.map((x, i) => ({ kind: x.kind === "other" ? "external" : x.kind, type: x.type,
      value: x.kind === "text" ? x.text : x.kind === "uri" ? x.uri : x.hex, lang: langs[i] || null })),
    capacity: r.capacity, size: r.size, exact: true,
  };
  if (!r.error) status("ndef-status", `${r.card.kindName} ${spaced(r.card.uid)}: ${r.form}, ${r.records.length} records${r.written ? ", written" : ""}`);
  drawNdef();
}

$("ndef-read").addEventListener("click", async () => { status("ndef-status", "reading…"); takeNdef(await api("/api/ndef")); });
$("ndef-add").addEventListener("click", () => { ndef.records.push({ kind: "text", type: "", value: "", lang: "en (as the library writes it)" }); ndef.exact = false; drawNdef(); });
$("ndef-write").addEventListener("click", async () => {
  const f = { count: ndef.records.length };
  ndef.records.forEach((r, i) => { f[`r${i}_kind`] = r.kind; f[`r${i}_value`] = r.value; f[`r${i}_type`] = r.type; });
  status("ndef-status", "writing…");
  takeNdef(await api("/api/ndef/write", f));
});

// ---- the frame trace -----------------------------------------------------------------------------

const MAX_FRAMES = 400, MAX_BARS = 120;
function addFrame(f) {
  if ($("trace-pause").checked) return;
  const body = document.querySelector("#trace tbody");
  body.prepend(el("tr", { class: f.dir }, el("td", { text: f.time }), el("td", { text: f.reader }),
    el("td", { text: f.dir }), el("td", { text: f.us }), el("td", { text: f.hex })));
  while (body.children.length > MAX_FRAMES) body.lastChild.remove();
  if (f.dir !== "recv") return;
  // Each exchange as a bar: its time from request to reply, scaled to the longest shown.
  const line = $("timeline");
  line.append(el("div", { "data-us": f.us, title: `${f.time} reader ${f.reader}: ${f.us} µs` }));
  while (line.children.length > MAX_BARS) line.firstChild.remove();
  const bars = [...line.children];
  const most = Math.max(...bars.map((b) => Number(b.dataset.us)), 1);
  for (const b of bars) b.style.height = Math.max(1, (64 * Number(b.dataset.us)) / most) + "px";
}
$("trace-clear").addEventListener("click", () => { document.querySelector("#trace tbody").replaceChildren(); $("timeline").replaceChildren(); });

connect();
