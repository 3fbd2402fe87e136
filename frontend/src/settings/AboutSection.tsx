// The "About" section: version and build, the update check, the terms, the models and the licences.
import { useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { failureCause } from "../api/format";
import { MarkdownView } from "../components/MarkdownView";
import { showAlert } from "../stores/confirm";
import { PRIVACY_POLICY, TERMS_DATE, TERMS_OF_SERVICE } from "../views/gates/termsText";
import oss from "@build/ossLicenses.json";
import { CC_BY_URL, LICENSES_URL, SOURCE_URL, WEBSITE_URL, WESPEAKER_URL, WHISPER_GGML_URL, updateMessage } from "./about";
import type { SettingsRecord } from "../api/answers";
import { ToggleSwitch } from "./SettingsLayout";
import { useEscapeKey } from "../components/useEscapeKey";
import { useDialogFocus } from "../components/useDialogFocus";
import { openLink } from "../components/openLink";
import { ignoreBackgroundFailure } from "../api/failures";

interface OssData {
  groups: Array<{ id: string; name: string; usedBy: Array<{ name: string; version: string; repository: string }> }>;
  ui: Array<{ name: string; version: string; license: string; homepage: string; description: string }>;
}
export const OSS_LICENSE_GROUPS = (oss as OssData).groups;
export const OSS_UI_PACKAGES = (oss as OssData).ui;

const open = openLink;
const Link = ({ url, children }: { url: string; children: React.ReactNode }) => (
  <button className="btn-link" onClick={() => open(url)}>
    {children}
  </button>
);

function TermsViewer({ onClose }: { onClose: () => void }) {
  const [tab, setTab] = useState<"tos" | "privacy">("tos");
  useEscapeKey(onClose);
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(dialogRef);
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal terms-viewer" ref={dialogRef} role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <h2 className="modal__title">Terms &amp; Privacy</h2>
        <p className="settings-note">The version you accepted. Last updated {TERMS_DATE}.</p>
        <div className="terms-viewer__tabs">
          <button className={tab === "tos" ? "doc-tab is-on" : "doc-tab"} onClick={() => setTab("tos")}>
            Terms of Service
          </button>
          <button className={tab === "privacy" ? "doc-tab is-on" : "doc-tab"} onClick={() => setTab("privacy")}>
            Privacy Policy
          </button>
        </div>
        <div className="terms-viewer__doc">
          <MarkdownView markdown={tab === "tos" ? TERMS_OF_SERVICE : PRIVACY_POLICY} />
        </div>
        <div className="modal__actions">
          <button className="btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}

function OpenSourceLicenses() {
  const [shown, setShown] = useState(false);
  const programEntries = OSS_LICENSE_GROUPS.reduce((n, g) => n + g.usedBy.length, 0);
  return (
    <div className="oss">
      <button className="oss__toggle" aria-expanded={shown} onClick={() => setShown((s) => !s)}>
        Open-source licenses · {programEntries} program libraries · {OSS_UI_PACKAGES.length} interface packages {shown ? "▴" : "▾"}
      </button>
      {shown && (
        <p className="settings-note">
          Tamsu is built on these open-source dependencies. Full license texts and the complete per-package list ship with Tamsu in{" "}
          <code>THIRD-PARTY-LICENSES.txt</code> and are mirrored at <Link url={LICENSES_URL}>{LICENSES_URL}</Link>.
        </p>
      )}
    </div>
  );
}

export function AboutSection({ settings, saveSetting }: { settings: SettingsRecord; saveSetting: (f: string, v: unknown) => Promise<void> }) {
  const [build, setBuild] = useState<{ version: string; sha: string | null; tagged: boolean } | null>(null);
  const [checking, setChecking] = useState(false);
  const [terms, setTerms] = useState(false);
  useEffect(() => {
    let live = true;
    // The page then shows no build line.
    void ignoreBackgroundFailure(
      api
        .buildInfo()
        .then((b) => live && setBuild(b)),
    );
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setChecking(true);
    try {
      const m = updateMessage(await api.checkForUpdate());
      await showAlert(m.title, <p className="about__message">{m.body}</p>);
    } catch (e) {
      await showAlert("Could not check for updates", `The update server could not be reached or gave no usable answer (${failureCause(e)}).`);
    } finally {
      setChecking(false);
    }
  };

  return (
    <div className="settings-section about" data-section="About">
      <h2 className="h1">About</h2>
      <div className="about-mark" role="img" aria-label="Tamsu" />
      <p className="about__name">
        <strong>Tamsu</strong> — Record · Recognize · Recall
      </p>
      <p className="meta about__version">
        Version {build?.version ?? "…"}
        {build?.sha ? ` · build ${build.sha}` : ""}
      </p>
      <button
        className="btn about__check"
        disabled={checking}
        title="Asks the Tamsu web site whether a newer release exists. Nothing is downloaded or installed."
        onClick={() => void check()}
      >
        {checking ? "Checking…" : "Check for new version now"}
      </button>
      <div className="about-toggle">
        <ToggleSwitch
          on={settings.auto_update_check !== false}
          label="Check for new versions automatically"
          change={(on) => void saveSetting("auto_update_check", on)}
        />
        Check automatically
      </div>
      <p className="settings-note about__note">Tells you when an update exists. Never downloads or installs on its own.</p>
      <button className="btn about__terms" onClick={() => setTerms(true)}>
        View Terms &amp; Privacy
      </button>
      {build && !build.tagged && <p className="about__testing">For testing purposes only — do not distribute</p>}
      <footer className="about__footer">
        <p className="settings-note">© {new Date().getFullYear()} The Tamsu developers.</p>
        <p className="settings-note">
          <Link url={WEBSITE_URL}>Web site</Link> · <Link url={SOURCE_URL}>Source code</Link>
        </p>
        <p className="settings-note">
          Tamsu is distributed under the terms you accepted above and contains open-source components, each under its own licence (listed below).
        </p>
      </footer>
      <div className="about__models">
        <h3 className="settings-sub">Open-source models</h3>
        <p className="settings-note">
          Tamsu uses these on-device models for transcription and speaker labeling. All audio stays on your machine when you use them.
        </p>
        <ul className="about__model-list">
          <li>
            <strong>Parakeet TDT 0.6b v2</strong> — NVIDIA · <Link url={CC_BY_URL}>CC-BY-4.0</Link>; the ONNX weights are a converted version under the same
            licence.
            <div className="settings-note">Runs on ONNX Runtime (MIT / Apache-2.0).</div>
          </li>
          <li>
            <strong>Whisper (GGML)</strong> — OpenAI Whisper · MIT.
            <div className="settings-note">
              Downloaded from <Link url={WHISPER_GGML_URL}>the GGML conversions on the model hub</Link>
            </div>
          </li>
          <li>
            <strong>Silero VAD v5</strong> — Silero Team · MIT.
            <div className="settings-note">Used only to flag possible missed speech; never gates transcription.</div>
          </li>
          <li>
            <strong>WeSpeaker ResNet34 (VoxCeleb)</strong> — Apache-2.0.
            <div className="settings-note">
              Source: <Link url={WESPEAKER_URL}>the model's hub page</Link>
            </div>
          </li>
        </ul>
      </div>
      <OpenSourceLicenses />
      {terms && <TermsViewer onClose={() => setTerms(false)} />}
    </div>
  );
}
