// The notices of what a page carries: a "licences" button that opens them over the page, in a
// dialog that Escape or its close button shuts. The text travels gzip-compressed in base64
// (the element `notices`); the browser's own DecompressionStream unpacks it when first opened.
// Any page of the web build carries it with its notices element and a #licences button.
(() => {
  'use strict';

  const button = document.getElementById('licences');
  const data = document.getElementById('notices');
  if (!button || !data) return;

  const dialog = document.createElement('dialog');
  dialog.id = 'licences-view';
  dialog.setAttribute('aria-label', 'licences');
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = 'close';
  const text = document.createElement('pre');
  dialog.append(close, text);
  document.body.append(dialog);

  // Keys in the view are its own: Enter there neither presses the show's Enter nor releases
  // it, also when it closes the view (on the close button) and comes up outside.
  const held = new Set();
  dialog.addEventListener('keydown', (event) => {
    held.add(event.code);
    event.stopPropagation();
  });
  dialog.addEventListener('keyup', (event) => event.stopPropagation());
  window.addEventListener('keyup', (event) => {
    if (!held.delete(event.code)) return;
    if (!dialog.contains(event.target)) event.stopImmediatePropagation();
  }, { capture: true });
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('click', (event) => { if (event.target === dialog) dialog.close(); });

  async function load() {
    const binary = atob(data.textContent.replace(/\s+/g, ''));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Response(stream).text();
  }
  let loaded = null;
  button.addEventListener('click', (event) => {
    if (event.detail > 0) button.blur();
    if (!loaded) {
      loaded = load().then((notices) => { text.textContent = notices; },
                           (e) => { text.textContent = 'The notices could not be read: ' + e; });
    }
    loaded.then(() => {
      if (!dialog.open) dialog.showModal();
      text.scrollTop = 0;
    });
  });
})();
