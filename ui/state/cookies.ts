// The workspace cookie jar as the cookies dialog and the copy commands see it. The core keeps
// the jar (responses fill it, sends read it); the UI lists, edits and deletes through these
// commands and never holds cookie values beyond the open dialog.
import type { KeyValueRow, RequestRecord } from "./records";
import type { Store } from "./store";

export interface Cookie {
  id: string;
  domain: string;
  hostOnly: boolean;
  path: string;
  name: string;
  value: string;
  /** Seconds since the epoch; 0 keeps the cookie until it is deleted. */
  expires: number;
  secure: boolean;
  httpOnly: boolean;
  sameSite: "" | "Strict" | "Lax" | "None";
}

export interface CookieDomain {
  domain: string;
  cookies: Cookie[];
}

// The jar sends use: the open workspace's, or the local one when none is open.
function workspaceId(store: Store): string | null {
  return store.getState().workspace?.id ?? null;
}

export function setCookiesOpen(store: Store, open: boolean): void {
  store.setState({ cookiesOpen: open });
}

export async function listCookies(store: Store): Promise<CookieDomain[]> {
  const result = await store.deps.invoke<{ domains: CookieDomain[] }>("list_cookies", { workspaceId: workspaceId(store) });
  return result.domains;
}

export function saveCookie(store: Store, cookie: Omit<Cookie, "id"> & { id?: string }): Promise<Cookie> {
  return store.deps.invoke<Cookie>("save_cookie", { workspaceId: workspaceId(store), cookie });
}

export async function deleteCookie(store: Store, id: string): Promise<boolean> {
  const result = await store.deps.invoke<{ deleted: boolean }>("delete_cookie", { workspaceId: workspaceId(store), id });
  return result.deleted;
}

// Every cookie of the workspace, or those of one domain.
export async function clearCookies(store: Store, domain?: string): Promise<number> {
  const args: Record<string, unknown> = { workspaceId: workspaceId(store) };
  if (domain !== undefined) {
    args.domain = domain;
  }
  const result = await store.deps.invoke<{ deleted: number }>("clear_cookies", args);
  return result.deleted;
}

// The request as a copied command or snippet should show it: the jar's cookies for its URL as
// a `Cookie` header, joined to one the user wrote. A request that opts out of cookies, or a jar
// with nothing for the URL, is returned as it is.
export async function withJarCookies(store: Store, request: RequestRecord): Promise<RequestRecord> {
  if (request.settings.disableCookies) {
    return request;
  }
  let header = "";
  try {
    const result = await store.deps.invoke<{ header: string }>("cookie_header", { workspaceId: workspaceId(store), url: request.url });
    header = result.header;
  } catch {
    return request;
  }
  if (header === "") {
    return request;
  }
  const headers: KeyValueRow[] = request.headers.map((h) => ({ ...h }));
  const own = headers.find((h) => h.enabled && h.key.trim().toLowerCase() === "cookie");
  if (own) {
    own.value = own.value.trim() === "" ? header : `${header}; ${own.value}`;
  } else {
    headers.push({ id: "jar-cookie", key: "Cookie", value: header, enabled: true });
  }
  return { ...request, headers };
}
