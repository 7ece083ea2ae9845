// Header names and values offered while a header row is typed.

export const STANDARD_HEADER_NAMES: readonly string[] = [
  "A-IM", "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Datetime",
  "Access-Control-Request-Method", "Access-Control-Request-Headers", "Authorization", "Cache-Control",
  "Connection", "Content-Encoding", "Content-Length", "Content-MD5", "Content-Type", "Cookie", "Date",
  "Expect", "Forwarded", "From", "Host", "HTTP2-Settings", "If-Match", "If-Modified-Since",
  "If-None-Match", "If-Range", "If-Unmodified-Since", "Max-Forwards", "Origin", "Pragma", "Prefer",
  "Proxy-Authorization", "Range", "Referer", "TE", "Trailer", "Transfer-Encoding", "Upgrade",
  "User-Agent", "Via", "Warning", "X-Api-Key", "X-API-Key", "X-CSRF-Token", "X-Forwarded-For",
  "X-Forwarded-Host", "X-Forwarded-Proto", "X-Request-ID", "X-Requested-With",
];

export const COMMON_HEADER_NAMES: readonly string[] = [
  "Authorization", "Content-Type", "Accept", "Accept-Encoding", "Accept-Language", "Cache-Control",
  "Cookie", "User-Agent", "Origin", "Referer", "X-API-Key", "X-Request-ID",
];

const MEDIA_TYPES = [
  "application/json", "application/javascript", "application/xml", "application/x-www-form-urlencoded",
  "application/octet-stream", "application/pdf", "application/graphql", "application/graphql+json",
  "multipart/form-data", "text/plain", "text/html", "text/csv", "text/xml", "image/png", "image/jpeg",
  "image/gif", "image/webp", "*/*",
];

// Keyed by the lower-cased header name.
const HEADER_VALUES: Record<string, readonly string[]> = {
  "content-type": MEDIA_TYPES,
  accept: MEDIA_TYPES,
  "accept-encoding": ["gzip", "compress", "deflate", "br", "identity", "*"],
  "cache-control": ["no-cache", "no-store", "max-age=0", "private", "public"],
  connection: ["keep-alive", "close"],
  authorization: ["Bearer {{token}}", "Basic {{credentials}}", "Digest"],
};

export const MAX_SUGGESTIONS = 12;

// Lower is better; null = not offered. An empty query ranks everything alike.
export function suggestionRank(candidate: string, query: string): number | null {
  if (query === "") {
    return 10;
  }
  const c = candidate.toLowerCase();
  const q = query.toLowerCase();
  const cBare = c.replaceAll("-", "");
  const qBare = q.replaceAll("-", "");
  if (c === q) return 0;
  if (c.startsWith(q)) return 1;
  if (cBare.startsWith(qBare)) return 2;
  if (c.includes(q)) return 3;
  if (cBare.includes(qBare)) return 4;
  return null;
}

function ranked(candidates: readonly string[], query: string): string[] {
  return candidates
    .map((candidate) => ({ candidate, rank: suggestionRank(candidate, query) }))
    .filter((entry): entry is { candidate: string; rank: number } => entry.rank !== null)
    .sort((a, b) => a.rank - b.rank || (a.candidate < b.candidate ? -1 : a.candidate > b.candidate ? 1 : 0))
    .slice(0, MAX_SUGGESTIONS)
    .map((entry) => entry.candidate);
}

export function headerNameSuggestions(query: string): string[] {
  return query === "" ? [...COMMON_HEADER_NAMES] : ranked(STANDARD_HEADER_NAMES, query);
}

export function headerValueSuggestions(headerName: string, query: string): string[] {
  const values = HEADER_VALUES[headerName.trim().toLowerCase()];
  return values ? ranked(values, query) : [];
}
