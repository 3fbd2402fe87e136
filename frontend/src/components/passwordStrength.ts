// The page's one password-strength estimator: English word lists, keyboard graphs, English feedback.
import { ZxcvbnFactory } from "@zxcvbn-ts/core";
import * as common from "@zxcvbn-ts/language-common";
import * as en from "@zxcvbn-ts/language-en";

export interface Estimate {
  score: number;
  warning: string | null;
  suggestions: string[];
}

let factory: ZxcvbnFactory | null = null;

export function estimateStrength(pass: string): Estimate {
  factory ??= new ZxcvbnFactory({
    dictionary: { ...common.dictionary, ...en.dictionary },
    graphs: common.adjacencyGraphs,
    translations: en.translations,
  });
  const r = factory.check(pass);
  return { score: r.score, warning: r.feedback.warning || null, suggestions: r.feedback.suggestions ?? [] };
}
