// The station's page: the state and the samples arrive over the live socket
// (/live), the recordings from /api/recordings. Nothing here changes the
// station. The access token, when the station asks for one, travels as the
// cookie the station set when the page was opened with ?token=.
'use strict';

const TEXTS = {
  ja: { connecting: '接続中…', live: 'ライブ', disconnected: '切断', language: '言語',
    detections: '検出一覧', noDetections: '検出はありません', verdict_earthquake: '地震', verdict_local: '局所的な揺れ',
    verdict_unknown: '不明', confirmedBy: '確認した観測点', duration: '継続時間', catalogEvent: 'カタログの地震',
    scaleJMA: '気象庁震度階級', scaleMMI: '改正メルカリ震度階級', intensity: '計測震度',
    pga: '最大加速度 (PGA)', pgv: '最大速度 (PGV)', axisX: 'X (東西)', axisY: 'Y (南北)', axisZ: 'Z (上下)',
    reception: '受信', receiving: '受信中', stopped: '停止', receiveCount: '受信数 (/秒)',
    recording: '記録', recOn: '記録中', recOff: '待機', temperature: '気温', humidity: '湿度',
    pressure: '気圧', seaLevel: '海面気圧', traces: '直近60秒の波形', recordings: '記録一覧',
    noRecordings: '記録はありません', summary: '概要', plot: '波形図', downloads: 'ダウンロード',
    intensityTrace: '震度', more: 'さらに表示',
    clock: '時計', clockSynced: '同期済み', clockNotSynced: '未同期', boardRate: 'ボードの速さ',
    tokenNeeded: 'アクセストークンが必要です。ページを一度 ?token=<トークン> を付けて開いてください' },
  en: { connecting: 'Connecting…', live: 'Live', disconnected: 'Disconnected', language: 'Language',
    detections: 'Detections', noDetections: 'No detections yet', verdict_earthquake: 'Earthquake', verdict_local: 'Local shaking',
    verdict_unknown: 'Unknown', confirmedBy: 'Confirmed by', duration: 'Duration', catalogEvent: 'Catalog earthquake',
    scaleJMA: 'JMA seismic intensity', scaleMMI: 'Modified Mercalli intensity', intensity: 'Intensity',
    pga: 'Peak acceleration (PGA)', pgv: 'Peak velocity (PGV)', axisX: 'X (E-W)', axisY: 'Y (N-S)', axisZ: 'Z (U-D)',
    reception: 'Reception', receiving: 'Receiving', stopped: 'Stopped', receiveCount: 'Frames per second',
    recording: 'Recording', recOn: 'Recording', recOff: 'Idle', temperature: 'Temperature', humidity: 'Humidity',
    pressure: 'Pressure', seaLevel: 'Sea-level pressure', traces: 'Last 60 seconds', recordings: 'Recordings',
    noRecordings: 'No recordings yet', summary: 'Summary', plot: 'Plot', downloads: 'Downloads',
    intensityTrace: 'Intensity', more: 'More',
    clock: 'Clock', clockSynced: 'synchronised', clockNotSynced: 'NOT synchronised', boardRate: 'Board rate',
    tokenNeeded: 'Access token needed: open the page once with ?token=<token>' },
  'zh-Hant': { connecting: '連線中…', live: '即時', disconnected: '已中斷', language: '語言',
    detections: '偵測列表', noDetections: '尚無偵測', verdict_earthquake: '地震', verdict_local: '局部震動',
    verdict_unknown: '不明', confirmedBy: '確認測站', duration: '持續時間', catalogEvent: '目錄地震',
    scaleJMA: '日本氣象廳震度', scaleMMI: '修訂麥加利地震烈度', intensity: '計測震度',
    pga: '最大加速度 (PGA)', pgv: '最大速度 (PGV)', axisX: 'X (東西)', axisY: 'Y (南北)', axisZ: 'Z (上下)',
    reception: '接收', receiving: '接收中', stopped: '停止', receiveCount: '接收數 (/秒)',
    recording: '記錄', recOn: '記錄中', recOff: '待機', temperature: '氣溫', humidity: '濕度',
    pressure: '氣壓', seaLevel: '海平面氣壓', traces: '最近60秒波形', recordings: '記錄列表',
    noRecordings: '尚無記錄', summary: '摘要', plot: '波形圖', downloads: '下載', intensityTrace: '震度',
    clock: '時鐘', clockSynced: '已同步', clockNotSynced: '未同步', boardRate: '板的速率',
    more: '顯示更多', tokenNeeded: '需要存取權杖：請以 ?token=<權杖> 開啟頁面一次' },
  'zh-Hans': { connecting: '连接中…', live: '实时', disconnected: '已断开', language: '语言',
    detections: '检测列表', noDetections: '尚无检测', verdict_earthquake: '地震', verdict_local: '局部震动',
    verdict_unknown: '不明', confirmedBy: '确认台站', duration: '持续时间', catalogEvent: '目录地震',
    scaleJMA: '日本气象厅烈度', scaleMMI: '修订麦加利烈度', intensity: '计测烈度',
    pga: '峰值加速度 (PGA)', pgv: '峰值速度 (PGV)', axisX: 'X (东西)', axisY: 'Y (南北)', axisZ: 'Z (上下)',
    reception: '接收', receiving: '接收中', stopped: '停止', receiveCount: '接收数 (/秒)',
    recording: '记录', recOn: '记录中', recOff: '待机', temperature: '气温', humidity: '湿度',
    pressure: '气压', seaLevel: '海平面气压', traces: '最近60秒波形', recordings: '记录列表',
    noRecordings: '尚无记录', summary: '摘要', plot: '波形图', downloads: '下载', intensityTrace: '烈度',
    clock: '时钟', clockSynced: '已同步', clockNotSynced: '未同步', boardRate: '板的速率',
    more: '显示更多', tokenNeeded: '需要访问令牌：请以 ?token=<令牌> 打开页面一次' },
  ko: { connecting: '연결 중…', live: '실시간', disconnected: '연결 끊김', language: '언어',
    detections: '검출 목록', noDetections: '검출이 없습니다', verdict_earthquake: '지진', verdict_local: '국지적 진동',
    verdict_unknown: '불명', confirmedBy: '확인한 관측소', duration: '지속 시간', catalogEvent: '카탈로그 지진',
    scaleJMA: '일본 기상청 진도', scaleMMI: '수정 메르칼리 진도', intensity: '계측 진도',
    pga: '최대 가속도 (PGA)', pgv: '최대 속도 (PGV)', axisX: 'X (동서)', axisY: 'Y (남북)', axisZ: 'Z (상하)',
    reception: '수신', receiving: '수신 중', stopped: '정지', receiveCount: '수신 수 (/초)',
    recording: '기록', recOn: '기록 중', recOff: '대기', temperature: '기온', humidity: '습도',
    pressure: '기압', seaLevel: '해면 기압', traces: '최근 60초 파형', recordings: '기록 목록',
    noRecordings: '기록이 없습니다', summary: '요약', plot: '파형도', downloads: '다운로드', intensityTrace: '진도',
    clock: '시계', clockSynced: '동기화됨', clockNotSynced: '동기화 안 됨', boardRate: '보드 속도',
    more: '더 보기', tokenNeeded: '액세스 토큰이 필요합니다: ?token=<토큰>을 붙여 페이지를 한 번 여세요' },
};

// The monitor's icon colours of classes 0..9 (JMA 0..7 with 5-/5+/6-/6+,
// Mercalli I..X+), 0xRRGGBB.
const CLASS_COLOURS = {
  JMA: [0xFFFFFF, 0xD2E4F8, 0x86C8F0, 0x3A7FD8, 0xF5E17A, 0xF7C232, 0xF08C24, 0xD9341F, 0x9E1530, 0x5E1F8C],
  MMI: [0xFFFFFF, 0xD2DCFA, 0x99C9F2, 0x7FD9D0, 0x9BDB84, 0xEFE46A, 0xF5B53C, 0xEB7A2A, 0xCF2A22, 0x7E0D14],
};

const SAMPLES = 6000;            // 60 s at 100 samples a second
const TRACE_COLOURS = ['#ff8a65', '#81c784', '#64b5f6', '#ffd54f'];

const $ = (id) => document.getElementById(id);
let lang = 'en';
let languageChosen = false;
let state = null;

// ------------------------------------------------------------ language

function t(key) { return (TEXTS[lang] || TEXTS.en)[key] || TEXTS.en[key] || key; }

// chosen: picked on the page (or in the address), so the station's own
// setting no longer moves it; remember: kept for the next visit.
function setLanguage(code, chosen, remember) {
  if (!TEXTS[code]) code = 'en';
  lang = code;
  if (chosen) languageChosen = true;
  if (remember) {
    try { localStorage.setItem('trvLang', code); } catch (e) { /* private mode */ }
  }
  document.documentElement.lang = code;
  $('lang').value = code;
  for (const el of document.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  if (state) showState(state);
  renderRecordings();
}

// ------------------------------------------------------------ state

function fixed(v, digits) { return v === null || v === undefined ? '-' : Number(v).toFixed(digits); }

function hex(rgb) { return '#' + rgb.toString(16).padStart(6, '0'); }

function luminance(rgb) {
  const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(rgb >> 16) + 0.7152 * lin((rgb >> 8) & 255) + 0.0722 * lin(rgb & 255);
}

function showState(s) {
  state = s;
  if (!languageChosen && s.language && s.language !== lang) setLanguage(s.language, false, false);
  const colours = CLASS_COLOURS[s.scale] || CLASS_COLOURS.JMA;
  const rgb = colours[Math.max(0, Math.min(9, s.intensityClass))];
  const box = $('classBox');
  box.style.background = hex(rgb);
  box.style.color = luminance(rgb) < 0.18 ? '#fff' : '#000';
  box.dataset.cls = String(s.intensityClass);
  $('classLabel').textContent = s.classLabel;
  $('scaleName').textContent = t(s.scale === 'MMI' ? 'scaleMMI' : 'scaleJMA');
  $('intensity').textContent = fixed(s.intensity, 1);
  $('pga').textContent = fixed(s.pgaGal, 2);
  $('pgv').textContent = fixed(s.pgvCmPerS, 3);
  $('ax').textContent = fixed(s.accelGal.x, 2);
  $('ay').textContent = fixed(s.accelGal.y, 2);
  $('az').textContent = fixed(s.accelGal.z, 2);
  $('temperature').textContent = fixed(s.weather.temperatureC, 1);
  $('humidity').textContent = fixed(s.weather.humidityPercent, 1);
  $('pressure').textContent = fixed(s.weather.pressureHpa, 1);
  $('seaLevel').textContent = fixed(s.weather.seaLevelPressureHpa, 1);
  $('receiving').textContent = t(s.receiving ? 'receiving' : 'stopped');
  $('receiveCount').textContent = String(s.receiveCount);
  $('recording').textContent = t(s.recording ? 'recOn' : 'recOff');
  // The archive's timing (null without a miniSEED feed).
  const tm = s.timing;
  $('clock').textContent = !tm ? '-'
    : t(tm.clockSynchronised ? 'clockSynced' : 'clockNotSynced') +
      (tm.clockErrorMs == null ? '' : ' (±' + fixed(tm.clockErrorMs, 1) + ' ms)');
  $('boardRate').textContent = !tm ? '-'
    : (tm.boardRatePpm >= 0 ? '+' : '') + fixed(tm.boardRatePpm, 1) + ' ppm, ±' + fixed(tm.spreadMs, 1) + ' ms';
  if (wasRecording && !s.recording) loadRecordings();
  wasRecording = s.recording;
  document.body.dataset.stateVersion = String(s.version);
}
let wasRecording = false;

// ------------------------------------------------------------ samples

// One ring per channel (x, y, z in gal, intensity), indexed by sequence
// number modulo SAMPLES; NaN where a sample never came.
const rings = [0, 1, 2, 3].map(() => new Float32Array(SAMPLES).fill(NaN));
// The station's stream: each start of it counts its samples from 1 again,
// so batches of another stream start the traces afresh.
let stream = null;
let lastSeq = 0;
let lastMicros = 0;
let dirty = false;
const delay = { count: 0, sumMs: 0, maxMs: 0 };

function takeSamples(m) {
  if (m.stream !== stream) {
    stream = m.stream;
    for (const r of rings) r.fill(NaN);
    lastSeq = 0;
    document.body.dataset.stream = String(stream);
  }
  const first = m.first;
  const end = first + m.count - 1;
  if (end <= lastSeq) return;
  // Samples skipped since the last batch leave NaN (a visible gap).
  for (let s = Math.max(lastSeq + 1, end - SAMPLES + 1); s < first; ++s) {
    for (const r of rings) r[s % SAMPLES] = NaN;
  }
  const arrays = [m.x, m.y, m.z, m.i];
  for (let k = Math.max(0, lastSeq + 1 - first); k < m.count; ++k) {
    const slot = (first + k) % SAMPLES;
    for (let c = 0; c < 4; ++c) rings[c][slot] = arrays[c][k] === null ? NaN : arrays[c][k];
  }
  lastSeq = end;
  lastMicros = m.lastMicros;
  dirty = true;
}

function draw() {
  requestAnimationFrame(draw);
  if (!dirty) return;
  dirty = false;
  const canvas = $('traces');
  const dpr = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * dpr) || canvas.height !== Math.round(height * dpr)) {
    canvas.width = Math.round(width * dpr);
    canvas.height = Math.round(height * dpr);
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);  // draw in CSS pixels
  ctx.clearRect(0, 0, width, height);
  const strip = height / 4;
  const labels = [t('axisX'), t('axisY'), t('axisZ'), t('intensityTrace')];
  const oldest = lastSeq - SAMPLES + 1;
  for (let c = 0; c < 4; ++c) {
    const ring = rings[c];
    let lo = Infinity, hi = -Infinity;
    if (c === 3) { lo = -3; hi = 7; } else {
      for (let i = 0; i < SAMPLES; ++i) { const v = ring[i]; if (v < lo) lo = v; if (v > hi) hi = v; }
      if (!(hi >= lo)) { lo = -1; hi = 1; }
      const mid = (hi + lo) / 2, half = Math.max((hi - lo) / 2, 0.5) * 1.1;
      lo = mid - half; hi = mid + half;
    }
    const top = c * strip;
    const y = (v) => top + strip - 4 - (v - lo) / (hi - lo) * (strip - 8);
    ctx.strokeStyle = '#33475e';
    ctx.beginPath(); ctx.moveTo(0, top + strip - 0.5); ctx.lineTo(width, top + strip - 0.5); ctx.stroke();
    // Each column of pixels shows the lowest and highest sample it covers,
    // so every sample counts however narrow the canvas.
    ctx.strokeStyle = TRACE_COLOURS[c];
    ctx.lineWidth = 1;
    ctx.beginPath();
    let pen = false;
    for (let px = 0; px < width; ++px) {
      const s0 = oldest + Math.floor(px * SAMPLES / width);
      const s1 = oldest + Math.floor((px + 1) * SAMPLES / width);
      let a = Infinity, b = -Infinity;
      for (let s = Math.max(s0, 1); s < s1; ++s) { const v = ring[s % SAMPLES]; if (v < a) a = v; if (v > b) b = v; }
      if (!(b >= a)) { pen = false; continue; }
      if (!pen) { ctx.moveTo(px + 0.5, y(a)); pen = true; } else { ctx.lineTo(px + 0.5, y(a)); }
      ctx.lineTo(px + 0.5, y(b));
    }
    ctx.stroke();
    ctx.fillStyle = '#c8d6e5';
    ctx.font = '12px sans-serif';
    ctx.fillText(labels[c] + (c === 3 ? '' : '  ' + lo.toFixed(1) + ' … ' + hi.toFixed(1) + ' gal'), 6, top + 14);
  }
  // Frame arrival to drawn on this page, in ms (station and page clocks).
  if (lastMicros > 0) {
    const ms = Date.now() - lastMicros / 1000;
    delay.count += 1; delay.sumMs += ms; delay.maxMs = Math.max(delay.maxMs, ms);
    const b = document.body.dataset;
    b.lastSeq = String(lastSeq);
    b.delayLastMs = ms.toFixed(1);
    b.delayMeanMs = (delay.sumMs / delay.count).toFixed(1);
    b.delayMaxMs = delay.maxMs.toFixed(1);
  }
}

// ------------------------------------------------------------ live socket

// The badge: 'live', 'disconnected' or 'tokenNeeded' (the station refused
// the page's requests for want of its token).
function showConnection(key) {
  $('conn').className = 'conn ' + (key === 'live' ? 'on' : 'off');
  $('conn').dataset.i18n = key;
  $('conn').textContent = t(key);
}
let tokenNeeded = false;

function connect() {
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/live');
  ws.onopen = () => showConnection('live');
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.type === 'samples') takeSamples(m); else if (m.type === 'state') showState(m);
  };
  ws.onclose = () => {
    showConnection(tokenNeeded ? 'tokenNeeded' : 'disconnected');
    setTimeout(connect, 2000);
  };
}

// ------------------------------------------------------------ recordings

// The newest PAGE recordings first, more on request; the listing is asked
// for again every 10 s and comes only when it changed (its ETag).
const PAGE = 50;
let recordings = [];
let shown = PAGE;
let total = 0;
let listingTag = null;
// Fetched details by name and the report files the listing had then: a
// recording still open gets its summary and plot when its report is done.
const details = new Map();
let autoOpened = false;

async function loadRecordings() {
  try {
    const headers = listingTag ? { 'If-None-Match': listingTag } : {};
    const r = await fetch('/api/recordings?limit=' + shown, { credentials: 'same-origin', cache: 'no-store', headers });
    if (r.status === 401) {
      tokenNeeded = true;
      showConnection('tokenNeeded');
      renderRecordings();
      return;
    }
    tokenNeeded = false;
    if (r.status === 304 || !r.ok) return;
    listingTag = r.headers.get('ETag');
    total = Number(r.headers.get('X-Total-Count')) || 0;
    recordings = await r.json();
    renderRecordings();
  } catch (e) { /* the next round tries again */ }
}

async function openRecording(rec, body) {
  const key = `${rec.name}/${rec.summary}/${rec.plot}/${rec.csvBytes}`;
  if (!details.has(key)) {
    const r = await fetch('/api/recordings/' + encodeURIComponent(rec.name), { credentials: 'same-origin' });
    if (!r.ok) return;
    details.set(key, await r.json());
  }
  fillRecording(details.get(key), body);
}

function fillRecording(d, body) {
  body.replaceChildren();
  if (d.summaryText !== null) {
    const h = document.createElement('h3'); h.textContent = t('summary'); body.append(h);
    const pre = document.createElement('pre'); pre.textContent = d.summaryText; body.append(pre);
  }
  if (d.plot) {
    // Tapped, the plot opens full size in the browser (zoomable on a phone).
    const open = document.createElement('a');
    open.href = '/files/' + encodeURIComponent(d.plot);
    open.className = 'plotLink';
    const img = document.createElement('img');
    img.src = open.href;
    img.alt = t('plot') + ' ' + d.name;
    img.className = 'plot';
    open.append(img);
    body.append(open);
  }
  const links = document.createElement('div'); links.className = 'downloads';
  const label = document.createElement('span'); label.textContent = t('downloads') + ': '; links.append(label);
  for (const f of d.files) {
    const a = document.createElement('a'); a.href = '/files/' + encodeURIComponent(f); a.textContent = f;
    if (!f.endsWith('.png')) a.setAttribute('download', f);
    links.append(a);
  }
  body.append(links);
}

// "20261216-120050" -> "2026-12-16 12:00:50"
function nameTime(n) {
  const m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/.exec(n);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}` : n;
}

function renderRecordings() {
  const list = $('recordings');
  const empty = $('noRecordings');
  empty.hidden = recordings.length > 0 && !tokenNeeded;
  empty.dataset.i18n = tokenNeeded ? 'tokenNeeded' : 'noRecordings';
  empty.textContent = t(empty.dataset.i18n);
  $('more').hidden = tokenNeeded || recordings.length >= total;
  const open = new Set([...list.querySelectorAll('details[open]')].map((d) => d.dataset.name));
  list.replaceChildren();
  if (tokenNeeded) return;
  recordings.forEach((rec, index) => {
    const d = document.createElement('details');
    d.className = 'rec'; d.dataset.name = rec.name;
    const s = document.createElement('summary'); s.textContent = nameTime(rec.name); d.append(s);
    const body = document.createElement('div'); d.append(body);
    d.addEventListener('toggle', () => { if (d.open) openRecording(rec, body); });
    // The newest recording shows its report at once.
    if (open.has(rec.name) || (index === 0 && !autoOpened)) { d.open = true; autoOpened = true; }
    list.append(d);
  });
}

// ------------------------------------------------------------ detections

// The station's recent detections (newest first) with what it concluded
// of each: the verdict, the other stations that saw it, the catalog's
// earthquake. Asked for every 10 s with the recordings.
let detections = [];

async function loadDetections() {
  try {
    const r = await fetch('/api/detections', { credentials: 'same-origin', cache: 'no-store' });
    if (!r.ok) return;
    detections = await r.json();
    renderDetections();
  } catch (e) { /* the next round tries again */ }
}

// "2026-12-17T13:30:00.120Z" -> "2026-12-17 13:30:00 UTC"
function detectionTime(iso) {
  return typeof iso === 'string' ? iso.replace('T', ' ').replace(/\.\d+Z$/, ' UTC') : '-';
}

function renderDetections() {
  const list = $('detections');
  $('noDetections').hidden = detections.length > 0;
  list.replaceChildren();
  for (const d of detections) {
    const row = document.createElement('div');
    row.className = 'det verdict-' + d.verdict;
    const head = document.createElement('div');
    const when = document.createElement('b'); when.textContent = detectionTime(d.start); head.append(when);
    const verdict = document.createElement('span'); verdict.className = 'verdict';
    verdict.dataset.i18n = 'verdict_' + d.verdict; verdict.textContent = t(verdict.dataset.i18n);
    head.append(' ', verdict);
    row.append(head);
    const facts = document.createElement('div'); facts.className = 'facts';
    const dur = document.createElement('span'); dur.dataset.i18n = 'duration'; dur.textContent = t('duration');
    facts.append(dur, ` ${d.duration_s ?? '-'} s, PGA ${d.pga_gal ?? '-'} gal, ${d.dominant_hz ?? '-'} Hz`);
    row.append(facts);
    if (d.confirmed_by && d.confirmed_by.length) {
      const c = document.createElement('div');
      const label = document.createElement('span'); label.dataset.i18n = 'confirmedBy'; label.textContent = t('confirmedBy');
      c.append(label, ': ' + d.confirmed_by.join(', '));
      row.append(c);
    }
    if (d.catalog) {
      const c = document.createElement('div');
      const label = document.createElement('span'); label.dataset.i18n = 'catalogEvent'; label.textContent = t('catalogEvent');
      const k = d.catalog;
      c.append(label, `: ${k.magnitude_type || 'M'} ${k.magnitude} ${k.place}, ${k.depth_km} km, ${k.distance_km} km (${k.phase})`);
      row.append(c);
    }
    list.append(row);
  }
}

// ------------------------------------------------------------ start

function start() {
  // The token has become the station's cookie: out of the address bar (and
  // the history, and bookmarks) with it.
  const params = new URLSearchParams(location.search);
  if (params.has('token')) {
    params.delete('token');
    const rest = params.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }
  $('more').addEventListener('click', () => { shown += PAGE; listingTag = null; loadRecordings(); });
  let stored = null;
  try { stored = localStorage.getItem('trvLang'); } catch (e) { /* private mode */ }
  const asked = new URLSearchParams(location.search).get('lang');
  if (asked && TEXTS[asked]) setLanguage(asked, true, false);
  else if (stored && TEXTS[stored]) setLanguage(stored, true, false);
  else setLanguage('en', false, false);
  $('lang').addEventListener('change', (e) => setLanguage(e.target.value, true, true));
  connect();
  loadRecordings();
  loadDetections();
  setInterval(() => { loadRecordings(); loadDetections(); }, 10000);
  requestAnimationFrame(draw);
}

start();
