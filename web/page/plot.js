// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026-2027 The pan/tilt head developers
// Both axes' positions over the last minute, in degrees.
export class Plot {
  constructor(canvas, seconds = 60) {
    this.canvas = canvas;
    this.span = seconds * 1000;
    this.samples = [];
  }

  add(pan, tilt) {
    const now = performance.now();
    this.samples.push({ t: now, pan, tilt });
    while (this.samples.length && this.samples[0].t < now - this.span) this.samples.shift();
  }

  draw() {
    const c = this.canvas, g = c.getContext('2d');
    c.width = c.clientWidth || c.width;
    const w = c.width, h = c.height, now = performance.now(), pad = 28;
    g.clearRect(0, 0, w, h);
    g.strokeStyle = '#cfd8dc';
    g.fillStyle = '#607d8b';
    g.font = '11px system-ui';
    for (const d of [0, 90, 180, 270, 360]) {
      const y = h - pad / 2 - d / 360 * (h - pad);
      g.beginPath(); g.moveTo(pad, y); g.lineTo(w, y); g.stroke();
      g.fillText(`${d}`, 2, y + 4);
    }
    const x = (t) => pad + (1 - (now - t) / this.span) * (w - pad);
    const y = (d) => h - pad / 2 - d / 360 * (h - pad);
    for (const [key, color] of [['pan', '#1f77b4'], ['tilt', '#d62728']]) {
      g.strokeStyle = color;
      g.lineWidth = 2;
      g.beginPath();
      let last;
      for (const s of this.samples) {
        const d = s[key];
        // A new stroke after a gap, and where the pan crosses 0/360: the axis went the short way
        // across the end of its turn, not back across the whole plot.
        if (d === undefined) { last = undefined; continue; }
        if (last === undefined || Math.abs(d - last) > 180) g.moveTo(x(s.t), y(d)); else g.lineTo(x(s.t), y(d));
        last = d;
      }
      g.stroke();
    }
  }
}
