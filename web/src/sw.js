// The service worker: the site's files kept for reloads without a network.
// Names with a hash never change, so they come from the cache; the pages
// come from the network while there is one, so that a new version shows.
// The files of the version before stay too: a page opened before an update
// still finds its own when it starts its worker again.
'use strict';

const FILES = /* FILES */[];
const CACHE = 'kfp';
const LIST = new URL('files-kept', self.registration.scope).href; // the list of the last install

self.addEventListener('install', (e) => {
  e.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    const listed = await cache.match(LIST);
    const before = listed ? await listed.json() : [];
    await cache.addAll(FILES);
    await cache.put(LIST, new Response(JSON.stringify(FILES)));
    const keep = new Set([...before, ...FILES].map((f) => new URL(f, self.registration.scope).href));
    for (const request of await cache.keys())
      if (request.url !== LIST && !keep.has(request.url)) await cache.delete(request);
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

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
