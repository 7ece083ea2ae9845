import { describe, expect, it } from "vitest";
import { COMMON_HEADER_NAMES, headerNameSuggestions, headerValueSuggestions, STANDARD_HEADER_NAMES, suggestionRank } from "./header_suggestions";

describe("header suggestions", () => {
  it("lists 49 names, both spellings of the API-key header included", () => {
    expect(STANDARD_HEADER_NAMES).toHaveLength(49);
    expect(STANDARD_HEADER_NAMES.filter((n) => n.toLowerCase() === "x-api-key")).toEqual(["X-Api-Key", "X-API-Key"]);
  });

  it.each([
    ["accept", "Accept", 0],
    ["accept", "Accept-Encoding", 1],
    ["contenttype", "Content-Type", 2],
    ["type", "Content-Type", 3],
    ["enttype", "Content-Type", 4],
    ["zzz", "Content-Type", null],
    ["", "Content-Type", 10],
  ])("rank of query %j for %s", (query, candidate, rank) => {
    expect(suggestionRank(candidate, query)).toBe(rank);
  });

  it.each([
    ["", [...COMMON_HEADER_NAMES]],
    ["content-t", ["Content-Type"]],
    ["xapi", ["X-API-Key", "X-Api-Key"]],
    ["forwarded", ["Forwarded", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto"]],
    ["acc", ["Accept", "Accept-Charset", "Accept-Datetime", "Accept-Encoding", "Accept-Language", "Access-Control-Request-Headers", "Access-Control-Request-Method"]],
  ])("names for %j", (query, expected) => {
    expect(headerNameSuggestions(query)).toEqual(expected);
  });

  it("cuts name lists to twelve", () => {
    expect(headerNameSuggestions("e")).toHaveLength(12);
  });

  it.each([
    ["Accept-Encoding", "", ["*", "br", "compress", "deflate", "gzip", "identity"]],
    ["cache-control", "no", ["no-cache", "no-store"]],
    ["AUTHORIZATION", "b", ["Basic {{credentials}}", "Bearer {{token}}"]],
    ["Content-Type", "json", ["application/graphql+json", "application/json"]],
    ["X-Custom", "", []],
  ])("values of %s for %j", (name, query, expected) => {
    expect(headerValueSuggestions(name, query)).toEqual(expected);
  });

  it("an empty value query for Content-Type keeps twelve, alphabetically", () => {
    expect(headerValueSuggestions("content-type", "")).toEqual([
      "*/*", "application/graphql", "application/graphql+json", "application/javascript", "application/json",
      "application/octet-stream", "application/pdf", "application/x-www-form-urlencoded", "application/xml",
      "image/gif", "image/jpeg", "image/png",
    ]);
  });
});
