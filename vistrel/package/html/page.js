// The settings page: the live working frame with the detector's block map, the alarm pushed by the
// platform's event stream, and the five settings written through the platform's parameters.
'use strict';

const APP = decodeURIComponent(location.pathname.split('/')[2] || 'Vistrel');
const SETTINGS = ['JudgementTime', 'Sensitivity', 'ChangeRatio', 'WorkingResolution', 'SensorAspectRatio'];
const REFRESH_MS = 1000;

const $ = (id) => document.getElementById(id);

// ---- the alarm: the platform pushes every change of the application's stateful event ----------

function showAlarm(active) {
  const alarm = $('alarm');
  alarm.dataset.state = active ? 'on' : 'off';
  alarm.textContent = active ? 'Tampering: view covered' : 'Normal';
}

// The state when the page opens (or the stream reconnects); from then on the stream tells.
async function loadAlarm() {
  try {
    const answer = await fetch('detectionStatus.cgi', {cache: 'no-store'});
    if (answer.ok) {
      showAlarm((await answer.json()).triggered === true);
    }
  } catch (e) {
    // The stream's next event will tell.
  }
}

function watchAlarm() {
  const stream = new EventSource('/embra/events/stream');
  stream.addEventListener('open', loadAlarm);
  stream.addEventListener('embra-event', (message) => {
    let record;
    try {
      record = JSON.parse(message.data);
    } catch (e) {
      return;
    }
    const topics = record.topics || {};
    if (topics.topic1 === APP && record.data && typeof record.data.active === 'boolean') {
      showAlarm(record.data.active);
    }
  });
}

// ---- the view: the working frame once a second, the block map over it ------------------------

const cells = [];

function buildBlockMap() {
  const map = $('blocks');
  for (let i = 0; i < 100; ++i) {
    const cell = document.createElement('div');
    cell.className = 'cell';
    map.appendChild(cell);
    cells.push(cell);
  }
  $('show-blocks').addEventListener('change', (e) => map.classList.toggle('hidden', !e.target.checked));
}

function showBlocks(pass) {
  const ratios = pass.blockRatios || [];
  let covered = 0;
  cells.forEach((cell, i) => {
    const ratio = ratios[i] === undefined ? 0 : ratios[i];
    const isCovered = ratio >= pass.thresholds.block;
    covered += isCovered ? 1 : 0;
    cell.style.setProperty('--ratio', (ratio / 100).toFixed(2));
    cell.classList.toggle('covered', isCovered);
    cell.title = `block ${Math.floor(i / 10) + 1},${(i % 10) + 1}: ${ratio} % flat`;
  });
  const at = new Date(pass.pass.wallUs / 1000).toLocaleTimeString();
  $('summary').textContent =
      `${covered} of 100 blocks covered (alarm at ${pass.thresholds.changeRatio}) · ` +
      `this frame: ${pass.raw ? 'covered' : 'clear'} · edge threshold ${pass.thresholds.edge} · ` +
      `${pass.width}×${pass.height} at ${at}`;
}

async function refreshView() {
  try {
    const [picture, blocks] = await Promise.all([
      fetch('snapshot.cgi', {cache: 'no-store'}),
      fetch('blocks.cgi', {cache: 'no-store'}),
    ]);
    if (picture.ok) {
      const image = $('snapshot');
      const old = image.src;
      image.src = URL.createObjectURL(await picture.blob());
      image.dataset.frames = String(Number(image.dataset.frames) + 1);
      if (old.startsWith('blob:')) {
        URL.revokeObjectURL(old);
      }
    }
    if (blocks.ok) {
      showBlocks(await blocks.json());
    }
  } catch (e) {
    $('summary').textContent = 'The camera does not answer; trying again.';
  }
  setTimeout(refreshView, REFRESH_MS);
}

// ---- the settings: read from and written through the platform's parameters -------------------

function message(name, text, kind) {
  const output = document.querySelector(`output[for="${name}"]`);
  output.textContent = text;
  output.className = 'message ' + (kind || '');
  $(name).classList.toggle('refused', kind === 'error');
}

async function loadSettings() {
  const answer = await fetch(`/embra/param/list?group=${encodeURIComponent(APP)}`, {cache: 'no-store'});
  const list = await answer.json();
  for (const name of SETTINGS) {
    const value = list.parameters ? list.parameters[name] : undefined;
    if (value !== undefined) {
      $(name).value = value;
      $(name).dataset.stored = value;
    }
  }
}

// Writes one value; the platform's answer text when it refuses it, else null.
async function store(name, value) {
  const body = new URLSearchParams({name: `root.${APP}.${name}`, value: value});
  const answer = await fetch('/embra/param/set', {method: 'POST', body: body});
  let reply = {};
  try {
    reply = await answer.json();
  } catch (e) {
    reply = {error: `HTTP ${answer.status}`};
  }
  return answer.ok ? null : (reply.error || `HTTP ${answer.status}`);
}

async function saveSettings(event) {
  event.preventDefault();
  let refused = 0;
  let saved = 0;
  for (const name of SETTINGS) {
    const input = $(name);
    if (input.value === input.dataset.stored) {
      message(name, '');
      continue;
    }
    const error = await store(name, input.value);
    if (error) {
      ++refused;
      message(name, `Refused: ${error}`, 'error');
    } else {
      ++saved;
      input.dataset.stored = input.value;
      message(name, 'Saved', 'saved');
    }
  }
  $('form-status').textContent = refused ? `${refused} value(s) refused, nothing else changed for them.`
                                         : saved ? 'Saved.' : 'Nothing to change.';
}

buildBlockMap();
watchAlarm();
refreshView();
loadSettings().catch(() => { $('form-status').textContent = 'Cannot read the settings.'; });
$('settings').addEventListener('submit', saveSettings);
