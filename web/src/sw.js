// The service worker: the site's files kept for reloads without a network.
// Names with a hash never change, so they come from the cache; the pages
// come from the network while there is one, so that a new version shows.
'use strict';

const FILES = /* FILES */[];
const CACHE = 'kfp-' + /* VERSION */'';

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('kfp-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

const HASHED = /\.[0-9a-f]{10}\./;

self.addEventListener('fetch', (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== 'GET' || url.origin !== location.origin) return;
  if (HASHED.test(url.pathname)) {
    e.respondWith(caches.match(e.request).then((kept) => kept || fetch(e.request)));
    return;
  }
  e.respondWith(fetch(e.request).then((answer) => {
    if (answer.ok) {
      const copy = answer.clone();
      caches.open(CACHE).then((cache) => cache.put(e.request, copy));
    }
    return answer;
  }).catch(() => caches.match(e.request, { ignoreSearch: true })));
});
