// The gallery's players: a program's capture and sound played together on
// the board's virtual clock, with the scenario's finger and keys drawn over
// the picture. Each <figure class="player" data-program="NAME"> takes its
// frames from GALLERY[NAME] (NAME/frames.js): a start time in seconds, a
// rectangle and a data: URL picture each, every frame after the first only
// the rectangle that changed. The current time and frame stay in the
// figure's data-time and data-frame, for whoever looks at the page.
'use strict';

(() => {
  const SVG = 'http://www.w3.org/2000/svg';
  // Every this many frames the composed screen is kept, so that seeking
  // back redraws at most this many rectangles.
  const KEEP_EVERY = 32;
  // The pictures keep the time (a sound that cannot play, or stalls, must
  // not stop them); the sound follows, put back in step when it drifts
  // further than this, at most once a second.
  const MAX_DRIFT_S = 0.15;
  // A timer, not animation frames: those stop where the page is not drawn.
  const TICK_MS = 15;

  // The last of `items` (sorted by key) whose key is at most t; -1 if none.
  function lastAtOrBefore(items, key, t) {
    let lo = 0, hi = items.length - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (key(items[mid]) <= t + 1e-9) { found = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return found;
  }

  function svg(kind, attributes, parent) {
    const e = document.createElementNS(SVG, kind);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
    parent.appendChild(e);
    return e;
  }

  class Player {
    constructor(root, data) {
      this.root = root;
      this.data = data;
      this.end = data.end;
      this.canvas = root.querySelector('canvas');
      this.context = this.canvas.getContext('2d', {willReadFrequently: true});
      this.audio = root.querySelector('audio');
      this.button = root.querySelector('.play');
      this.scrub = root.querySelector('.scrub');
      this.clock = root.querySelector('.clock');
      this.loop = root.querySelector('.loop');
      this.charts = [...root.closest('section').querySelectorAll('svg.chart')];
      this.time = 0;
      this.playing = false;
      this.shown = -1;        // the frame the canvas holds
      this.kept = new Map();  // frame index -> ImageData of the screen then
      this.loaded = false;  // every frame's picture
      this.makeOverlay(root.querySelector('svg.inputs'));

      // Loaded, not decoded ahead (drawing decodes): a headless browser's
      // virtual clock waits for loads, and would run on past decodes.
      this.images = data.frames.map((f) => { const i = new Image(); i.src = f.src; return i; });
      const loaded = (i) => new Promise((resolve) => {
        if (i.complete) return resolve();
        i.addEventListener('load', resolve, {once: true});
        i.addEventListener('error', resolve, {once: true});
      });
      this.ready = Promise.all(this.images.map(loaded)).then(() => {
        this.loaded = true;
        this.show(this.time);
      });

      this.button.addEventListener('click', () => (this.playing ? this.pause() : this.play()));
      this.scrub.addEventListener('input', () => this.seek(Number(this.scrub.value) / 1000));
      this.show(0);
    }

    makeOverlay(layer) {
      this.finger = svg('circle', {class: 'finger', r: 11, cx: 0, cy: 0, visibility: 'hidden'}, layer);
      this.keys = [];
      if (!this.data.hasKeys) return;
      for (let k = 0; k < 4; ++k) {
        const x = 480 - 6 - (4 - k) * 24, y = 272 - 6 - 20;
        const box = svg('rect', {class: 'key', 'data-key': k, x, y, width: 20, height: 20, rx: 3}, layer);
        svg('text', {class: 'key-label', x: x + 10, y: y + 14.5, 'text-anchor': 'middle'}, layer).textContent = k;
        this.keys.push(box);
      }
    }

    // Shows the board at time t (seconds).
    show(t) {
      this.time = Math.min(Math.max(t, 0), this.end);
      this.root.dataset.time = this.time.toFixed(6);
      this.scrub.value = Math.round(this.time * 1000);
      this.clock.textContent = this.time.toFixed(3) + ' s / ' + this.end.toFixed(3) + ' s';
      if (this.loaded) this.drawFrame(lastAtOrBefore(this.data.frames, (f) => f.t, this.time));
      this.drawInputs();
      for (const chart of this.charts) {
        const t0 = Number(chart.dataset.t0), t1 = Number(chart.dataset.t1);
        const left = Number(chart.dataset.left), right = Number(chart.dataset.right);
        const line = chart.querySelector('.playhead');
        const inside = this.time >= t0 && this.time <= t1;
        const x = left + (right - left) * (this.time - t0) / (t1 - t0 || 1);
        line.setAttribute('x1', x);
        line.setAttribute('x2', x);
        line.setAttribute('visibility', inside ? 'visible' : 'hidden');
      }
    }

    drawFrame(index) {
      if (index < 0 || index === this.shown) return;
      if (index < this.shown) {
        // Back to the latest screen kept at or before it, or to the start.
        let from = index - (index % KEEP_EVERY);
        while (from >= 0 && !this.kept.has(from)) from -= KEEP_EVERY;
        if (from >= 0) this.context.putImageData(this.kept.get(from), 0, 0);
        this.shown = from;
      }
      for (let i = this.shown + 1; i <= index; ++i) {
        const f = this.data.frames[i];
        this.context.drawImage(this.images[i], f.x, f.y);
        if (i % KEEP_EVERY === 0 && !this.kept.has(i))
          this.kept.set(i, this.context.getImageData(0, 0, this.canvas.width, this.canvas.height));
      }
      this.shown = index;
      this.root.dataset.frame = index;
    }

    // Whether [from, to) holds t; a finger or key still down when the run
    // ended is down on its last screen too.
    during(span, t) {
      return span.from <= t && (t < span.to || (span.to >= this.end && t <= this.end));
    }

    drawInputs() {
      const t = this.time;
      const touch = this.data.touches.find((s) => this.during(s, t));
      this.finger.setAttribute('visibility', touch ? 'visible' : 'hidden');
      if (touch) {
        this.finger.setAttribute('cx', touch.x);
        this.finger.setAttribute('cy', touch.y);
      }
      this.keys.forEach((box, k) => {
        const down = this.data.keys.some((p) => p.key === k && this.during(p, t));
        box.classList.toggle('down', down);
      });
    }

    play() {
      if (this.time >= this.end) this.show(0);
      this.playing = true;
      this.button.innerHTML = '&#10074;&#10074;';
      this.button.setAttribute('aria-label', 'pause');
      this.started = performance.now() - this.time * 1000;
      this.syncAudio(true);
      // One timer at a time, whatever the clicks in between.
      const run = this.run = (this.run || 0) + 1;
      const tick = () => {
        if (!this.playing || run !== this.run) return;
        const t = (performance.now() - this.started) / 1000;
        if (t < this.end) {
          this.show(t);
          this.syncAudio(false);
        } else if (this.loop.checked) {
          this.seek(0);
        } else {
          this.show(this.end);
          this.pause();
          return;
        }
        setTimeout(tick, TICK_MS);
      };
      setTimeout(tick, TICK_MS);
    }

    pause() {
      this.playing = false;
      this.button.innerHTML = '&#9654;';
      this.button.setAttribute('aria-label', 'play');
      if (this.audio) this.audio.pause();
    }

    seek(t) {
      this.show(t);
      if (!this.playing) return;
      this.started = performance.now() - this.time * 1000;
      this.syncAudio(true);
    }

    syncAudio(now) {
      const audio = this.audio;
      if (!audio) return;
      if (this.time >= (audio.duration || Infinity)) { audio.pause(); return; }
      const drift = Math.abs(audio.currentTime - this.time);
      const wall = performance.now();
      if (now || (drift > MAX_DRIFT_S && wall - (this.synced || 0) > 1000)) {
        audio.currentTime = this.time;
        this.synced = wall;
      }
      // A browser that will not play it leaves the pictures on their own.
      if (now && audio.paused) audio.play().catch(() => {});
    }
  }

  for (const root of document.querySelectorAll('figure.player')) {
    const data = (window.GALLERY || {})[root.dataset.program];
    if (data) root.player = new Player(root, data);
  }
})();
