// Checks of a value's shape, built from small parts. Each check is tied to the type it admits, so a
// record's check that leaves out a field, or checks one as the wrong type, does not compile.

/** Whether the value has the shape; when not, what is wrong and where (`at`) goes into `why`. */
export interface Check<T> {
  (value: unknown, at: string, why: string[]): value is T;
  /** Never set: it makes `Check<A>` and `Check<B>` interchangeable only when A and B are the same. */
  readonly admits?: (t: T) => T;
}

/** The fields of a record, without the index signature that keeps unknown fields. */
type Known<T> = { [K in keyof T as string extends K ? never : number extends K ? never : K]: T[K] };
export type Fields<T> = { [K in keyof Known<T>]-?: Check<Known<T>[K]> };

const kindOf = (v: unknown) =>
  v === null ? "null" : Array.isArray(v) ? "a list" : v === undefined ? "missing" : typeof v === "object" ? "a record" : `a ${typeof v}`;
const refuse = (why: string[], text: string) => {
  why.push(text);
  return false;
};
const wrong = (why: string[], at: string, wanted: string, v: unknown) => refuse(why, `${at || "the answer"} is ${kindOf(v)}, not ${wanted}`);

export const str: Check<string> = (v, at, why): v is string => typeof v === "string" || wrong(why, at, "a string", v);
export const num: Check<number> = (v, at, why): v is number => typeof v === "number" || wrong(why, at, "a number", v);
export const bool: Check<boolean> = (v, at, why): v is boolean => typeof v === "boolean" || wrong(why, at, "a boolean", v);
/** A value the interface does not read: anything goes. */
export const anything: Check<unknown> = (_v, _at, _why): _v is unknown => true;
export const bytes: Check<ArrayBuffer> = (v, at, why): v is ArrayBuffer => v instanceof ArrayBuffer || wrong(why, at, "bytes", v);

export const nullable =
  <T>(c: Check<T>): Check<T | null> =>
  (v, at, why): v is T | null =>
    v === null || c(v, at, why);

/** A field the record may leave out. */
export const optional =
  <T>(c: Check<T>): Check<T | undefined> =>
  (v, at, why): v is T | undefined =>
    v === undefined || c(v, at, why);

export function oneOf<const L extends readonly string[]>(...values: L): Check<L[number]> {
  return (v, at, why): v is L[number] =>
    (typeof v === "string" && values.includes(v)) || refuse(why, `${at || "the answer"} is ${JSON.stringify(v) ?? "missing"}, not one of ${values.join(", ")}`);
}

export const list =
  <T>(c: Check<T>): Check<T[]> =>
  (v, at, why): v is T[] =>
    Array.isArray(v) ? v.every((e, i) => c(e, `${at}[${i}]`, why)) : wrong(why, at, "a list", v);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** A record with these fields; fields it does not name are let through (they belong to newer versions). */
export function record<T>(fields: Fields<T>): Check<T> {
  const entries: Array<[string, Check<unknown>]> = Object.entries(fields);
  return (v, at, why): v is T => (isObject(v) ? entries.every(([key, check]) => check(v[key], `${at}.${key}`, why)) : wrong(why, at, "a record", v));
}

/** One of two shapes, told apart by `isA`: the value is held to that one's check alone. */
export function either<A, B>(isA: (v: unknown) => boolean, a: Check<A>, b: Check<B>): Check<A | B> {
  return (v, at, why): v is A | B => (isA(v) ? a(v, at, why) : b(v, at, why));
}

/** Which of a union's records the value is, by its `type` field. */
export function byType<T extends { type: string }>(variants: { [K in T["type"]]: Check<Extract<T, { type: K }>> }): Check<T> {
  const table = new Map<string, Check<unknown>>(Object.entries(variants));
  return (v, at, why): v is T => {
    if (!isObject(v) || typeof v.type !== "string") return wrong(why, `${at}.type`, "a string", isObject(v) ? v.type : v);
    const check = table.get(v.type);
    return check ? check(v, at, why) : refuse(why, `${at}.type is "${v.type}", not one of ${[...table.keys()].join(", ")}`);
  };
}

/** A check that refers to itself (a tree of conditions). */
export const lazy =
  <T>(make: () => Check<T>): Check<T> =>
  (v, at, why): v is T =>
    make()(v, at, why);

/** The failure of a call whose answer is not its command's record. */
export class UnexpectedAnswer extends Error {
  constructor(command: string, what: string) {
    super(`unexpected answer from ${command}: ${what}`);
    this.name = "UnexpectedAnswer";
  }
}

/** The value as the type `check` admits; throws UnexpectedAnswer, naming the command, when it does not. */
export function admitted<T>(command: string, value: unknown, check: Check<T>): T {
  const why: string[] = [];
  if (!check(value, "", why)) throw new UnexpectedAnswer(command, why[0] ?? "it is not the record");
  return value;
}
