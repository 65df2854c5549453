// The status page: /status.json fetched every second and shown. Every text that comes from the
// gateway (names, reasons, frames) is set as text, never parsed as markup.
'use strict';
(function () {
  const PERIOD_MS = 1000;
  const STATES = ['connecting', 'up', 'down', 'silent', 'off', 'connected', 'disconnected'];
  const $ = (id) => document.getElementById(id);

  function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // "42 s", "3 min 05 s", "2 h 10 min", "4 d 3 h"
  function duration(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    const pad = (n) => String(n).padStart(2, '0');
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min ' + pad(s % 60) + ' s';
    if (s < 86400) return Math.floor(s / 3600) + ' h ' + pad(Math.floor(s % 3600 / 60)) + ' min';
    return Math.floor(s / 86400) + ' d ' + Math.floor(s % 86400 / 3600) + ' h';
  }
  function count(n) { return Number(n).toLocaleString('en-US'); }
  function plural(n, what) { return count(n) + ' ' + what + (Number(n) === 1 ? '' : 's'); }
  function bytes(n) {
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let v = Number(n), u = 0;
    while (v >= 1024 && u < units.length - 1) { v /= 1024; ++u; }
    return (u === 0 ? String(v) : v.toFixed(v < 10 ? 1 : 0)) + ' ' + units[u];
  }
  function rate(x) { return Number(x).toFixed(1); }
  function badge(state) {
    // The class comes from a fixed list, the text is shown as it is.
    return el('span', 'state' + (STATES.includes(state) ? ' state-' + state : ''), state);
  }
  // How long ago an ISO time was, from the gateway's own clock (the snapshot's time).
  function ago(iso, now) { return duration(now - Date.parse(iso)); }

  function cell(tr, label, className) {
    const td = el('td', className);
    td.dataset.label = label;
    tr.appendChild(td);
    return td;
  }

  function readerRow(r, now) {
    const tr = el('tr');
    tr.dataset.reader = r.name;
    tr.dataset.state = r.state;
    const name = cell(tr, 'Reader', 'name');
    name.append(el('span', null, r.name), el('span', 'link', r.link));
    const state = cell(tr, 'State');
    const box = el('div');
    box.appendChild(badge(r.state));
    if (r.reason) box.appendChild(el('span', 'reason', r.reason));
    state.appendChild(box);
    cell(tr, 'Since').appendChild(el('span', null, ago(r.since, now))).title = r.since;
    cell(tr, 'Frames/s', 'num').textContent = rate(r.framesPerSecond);
    cell(tr, 'Readings/s', 'num').textContent = rate(r.readingsPerSecond);
    const last = cell(tr, 'Last frame', 'last');
    if (r.lastFrame) {
      const box2 = el('div');
      box2.append(el('code', 'frame', r.lastFrame.text), el('span', 'when', ago(r.lastFrame.time, now) + ' ago'));
      box2.title = r.lastFrame.time;
      last.appendChild(box2);
    } else {
      last.textContent = 'none yet';
    }
    cell(tr, 'Reconnects', 'num').textContent = count(r.reconnects);
    cell(tr, 'Bytes', 'num').textContent = bytes(r.bytes);
    const log = cell(tr, 'Log');
    log.appendChild(el('span', r.log.state === 'writing' || r.log.state === 'off' ? null : 'bad', r.log.state));
    const lost = cell(tr, 'Not logged', 'num');
    lost.appendChild(el('span', r.log.linesNotLogged > 0 ? 'bad' : null, count(r.log.linesNotLogged)));
    return tr;
  }

  function showMqtt(m, now) {
    $('mqtt-state').replaceWith(Object.assign(badge(m.state), { id: 'mqtt-state' }));
    $('mqtt-broker').textContent = (m.broker ? m.broker : 'no [MQTT] HOST in the configuration') + (m.reason ? ': ' + m.reason : '');
    for (const e of document.querySelectorAll('.mqtt-on')) e.hidden = m.state === 'off';
    $('mqtt-since').textContent = m.since ? ago(m.since, now) : '';
    $('mqtt-since').title = m.since || '';
    $('mqtt-spool').textContent = plural(m.spooledMessages, 'message') + ', ' + bytes(m.spooledBytes);
    $('mqtt-inflight').textContent = count(m.inFlight);
    const dropped = $('mqtt-dropped');
    dropped.textContent = plural(m.droppedMessages, 'message') + ' (' + plural(m.droppedReadings, 'reading') + ')';
    dropped.className = m.droppedMessages > 0 ? 'bad' : '';
    $('mqtt-published').textContent = count(m.publishedMessages) + ' / ' + count(m.acknowledgedMessages);
  }

  function show(s) {
    const now = Date.parse(s.time);
    document.title = s.site + ' \u2013 koru-gateway';
    $('site').textContent = s.site;
    $('version').textContent = 'koru-gateway ' + s.version;
    $('started').textContent = 'running for ' + ago(s.startedAt, now);
    $('updated').textContent = 'at ' + new Date(now).toLocaleTimeString();
    const n = { up: 0, silent: 0, down: 0, connecting: 0 };
    for (const r of s.readers) n[r.state] = (n[r.state] || 0) + 1;
    $('summary').textContent = s.readers.length + (s.readers.length === 1 ? ' reader: ' : ' readers: ') +
      n.up + ' up, ' + n.silent + ' silent, ' + n.down + ' down, ' + n.connecting + ' connecting';
    showMqtt(s.mqtt, now);
    document.querySelector('#readers tbody').replaceChildren(...s.readers.map((r) => readerRow(r, now)));
  }

  let lastShown = null;
  async function refresh() {
    try {
      const response = await fetch('/status.json', { cache: 'no-store' });
      if (!response.ok) throw new Error('HTTP ' + response.status);
      const s = await response.json();
      show(s);
      lastShown = s.time;
      $('trouble').hidden = true;
    } catch (e) {
      const trouble = $('trouble');
      trouble.textContent = 'The gateway does not answer (' + e.message + ')' +
        (lastShown ? '; the figures below are from ' + lastShown + '.' : '.');
      trouble.hidden = false;
    } finally {
      setTimeout(refresh, PERIOD_MS);
    }
  }
  refresh();
})();
