// The page's one password-strength estimator: English word lists, keyboard graphs, English feedback.
// The word lists are most of the page's script, and only a passphrase form needs them: they load with
// the first such form, not with every window.
import type { ZxcvbnFactory } from "@zxcvbn-ts/core";

export interface Estimate {
  score: number;
  warning: string | null;
  suggestions: string[];
}

export type Estimator = (pass: string) => Estimate;

let loading: Promise<Estimator> | null = null;

export function loadEstimator(): Promise<Estimator> {
  loading ??= Promise.all([import("@zxcvbn-ts/core"), import("@zxcvbn-ts/language-common"), import("@zxcvbn-ts/language-en")]).then(
    ([core, common, en]) => {
      const factory: ZxcvbnFactory = new core.ZxcvbnFactory({
        dictionary: { ...common.dictionary, ...en.dictionary },
        graphs: common.adjacencyGraphs,
        translations: en.translations,
      });
      return (pass) => {
        const r = factory.check(pass);
        return { score: r.score, warning: r.feedback.warning || null, suggestions: r.feedback.suggestions ?? [] };
      };
    },
    (e) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}
