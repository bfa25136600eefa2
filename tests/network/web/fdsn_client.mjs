// A real FDSN client against the station: seisplotjs (from npm) asks the
// station, availability and dataselect services, as a seismologist's page
// would, and prints what it decoded as one JSON line for the C++ test to
// check against the archive.
//
//   node fdsn_client.mjs http://127.0.0.1:PORT NET STA START END [STATIONXML]
//
// STATIONXML: the station's own metadata file (beside its archive), read
// with the same parser as the service's answer.
// seisplotjs reads StationXML with the browser's DOMParser; @xmldom/xmldom
// stands in for it under Node.
import { DOMParser, Element, Node, Document } from '@xmldom/xmldom';
import { readFileSync } from 'node:fs';

Object.assign(globalThis, { DOMParser, Element, Node, Document });
// The library also defines its plotting elements when loaded; they are not
// used here, and these stand-ins let it load without a browser.
for (const name of ['HTMLElement', 'HTMLDivElement', 'HTMLSpanElement', 'HTMLInputElement', 'HTMLSelectElement',
  'HTMLCanvasElement', 'HTMLButtonElement', 'SVGElement']) {
  globalThis[name] ??= class {};
}
globalThis.customElements ??= { define() {}, get() { return undefined; } };
// Where it looks for fetch. It names itself as the referrer, which a browser
// ignores and Node's fetch refuses as no URL: left out here.
globalThis.window ??= {
  fetch: (url, init = {}) => {
    const { referrer, referrerPolicy, ...rest } = init;
    return fetch(url, rest);
  },
};
const sp = await import('seisplotjs');

const [base, net, sta, start, end, file] = process.argv.slice(2);
const url = new URL(base);
const at = (query) => query.protocol('http:').host(url.hostname).port(Number(url.port)).timeout(60);
const out = { findings: [] };

const described = (networks) => networks.map((n) => ({
  network: n.networkCode,
  start: n.startDate?.toISO(),
  stations: n.stations.map((s) => ({
    station: s.stationCode,
    latitude: s.latitude,
    start: s.startDate?.toISO(),
    channels: s.channels.map((c) => ({
      code: c.channelCode, location: c.locationCode, rate: c.sampleRate, start: c.startDate?.toISO(),
    })),
  })),
}));

try {
  out.station = described(
    await at(new sp.fdsnstation.StationQuery()).networkCode(net).stationCode(sta).queryChannels());
} catch (e) {
  out.findings.push(`station: ${e}`);
}

if (file) {
  try {
    const doc = new DOMParser().parseFromString(readFileSync(file, 'utf8'), 'text/xml');
    out.file = described(sp.stationxml.parseStationXml(doc));
  } catch (e) {
    out.findings.push(`${file}: ${e}`);
  }
}

try {
  const spans = await at(new sp.fdsnavailability.AvailabilityQuery())
    .networkCode(net).stationCode(sta).channelCode('HN?')
    .startTime(sp.util.isoToDateTime(start)).endTime(sp.util.isoToDateTime(end)).query();
  out.availability = spans.map((sdd) => ({ channel: sdd.channelCode, start: sdd.startTime.toISO(), end: sdd.endTime.toISO() }));
} catch (e) {
  out.findings.push(`availability: ${e}`);
}

try {
  const records = await at(new sp.fdsndataselect.DataSelectQuery())
    .networkCode(net).stationCode(sta).channelCode('HN?')
    .startTime(sp.util.isoToDateTime(start)).endTime(sp.util.isoToDateTime(end)).queryDataRecords();
  out.dataselect = {};
  for (const r of records) {
    const code = r.header.chanCode;
    (out.dataselect[code] ??= { starts: [], samples: [] });
    out.dataselect[code].starts.push(r.header.startTime.toMillis());
    out.dataselect[code].samples.push(...Array.from(r.decompress()));
  }
  // The same through a seismogram per channel: the records join up.
  const seismograms = await at(new sp.fdsndataselect.DataSelectQuery())
    .networkCode(net).stationCode(sta).channelCode('HNZ')
    .startTime(sp.util.isoToDateTime(start)).endTime(sp.util.isoToDateTime(end)).querySeismograms();
  out.seismograms = seismograms.map((s) => ({ channel: s.channelCode, segments: s.segments.length, samples: s.numPoints }));
} catch (e) {
  out.findings.push(`dataselect: ${e}`);
}

console.log(JSON.stringify(out));
// Its time-out timers would keep Node waiting.
process.exit(0);
