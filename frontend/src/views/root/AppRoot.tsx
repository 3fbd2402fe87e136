// The main window: the start-up gates, then the rail, banners and the current route's view.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";
import { api } from "../../api/client";
import { Banner } from "../../components/Banner";
import { ConfirmHost } from "../../components/ConfirmDialog";
import { FindBar } from "../../components/FindBar";
import { NoticeStack } from "../../components/NoticeStack";
import { BackgroundNotices } from "../notices/BackgroundNotices";
import { MicNoticeRules, type AudioWarning } from "../../stores/notices";
import { startProcessing } from "../../stores/processing";
import { initProfileTheme } from "../../stores/profileTheme";
import { currentRecordingSnapshot, recordingActive, subscribeRecordingSnapshot } from "../../stores/recordingSnapshot";
import { startVisibleInterval } from "../../stores/visibility";
import { initZoom } from "../../stores/zoom";
import { ConsentScreen } from "../gates/ConsentScreen";
import { SetupWizard } from "../gates/SetupWizard";
import { TermsScreen } from "../gates/TermsScreen";
import { UnlockScreen } from "../gates/UnlockScreen";
import { SettingsView } from "../../settings/SettingsView";
import { FinalizeLayer } from "../finalize/FinalizeLayer";
import { startFinalizePoller } from "../finalize/finalizeStore";
import { HistoryView } from "../history/HistoryView";
import { WorkflowsView } from "../workflows/WorkflowsView";
import { CalendarView } from "../calendar/CalendarView";
import { ReminderScheduler } from "../reminder/ReminderScheduler";
import { LibraryView } from "../library/LibraryView";
import { SearchView } from "../search/SearchView";
import { AnalyzerView } from "../analyzer/AnalyzerView";
import type { FocusRequest } from "../session/SessionView";
import type { SessionTab } from "../session/sessionLogic";
import { RecordingView } from "../recording/RecordingView";
import type { EventSeed } from "../recording/recordingLogic";
import { NavRail } from "./NavRail";
import { RELEASE_NOTES_URL, type Route } from "./routes";
import { openLink } from "../../components/openLink";
import { ignoreBackgroundFailure } from "../../api/failures";
import { landFocus } from "../../components/focusLanding";

export type Phase = "loading" | "eula" | "consent" | "welcome" | "unlock" | "main";

const IGNORED_UPDATE_KEY = "tamsu:ignoredUpdate";
const ROTATE_MS = 60_000;
const CALENDAR_FIRST_MS = 15_000;
const CALENDAR_EVERY_MS = 10 * 60_000;
const UPDATE_FIRST_MS = 4_000;
const UPDATE_EVERY_MS = 6 * 3600_000;

/** The gate walk: the first gate that is not passed, else "main". */
export async function walkGates(): Promise<Phase> {
  if (!(await api.eulaStatus())) return "eula";
  if (!(await api.consentStatus())) return "consent";
  const boot = await api.bootstrapStatus();
  if (!boot?.has_bootstrap) return "welcome";
  const vault = await api.vaultStatus();
  if (!vault?.vault_exists) return "welcome";
  if (!vault.unlocked) return "unlock";
  return "main";
}

/** Runs `fn` after `first` ms and then every `every` ms until the returned function is called. */
function schedule(fn: () => void, first: number, every: number): () => void {
  let interval: ReturnType<typeof setInterval> | null = null;
  const t = setTimeout(() => {
    fn();
    interval = setInterval(fn, every);
  }, first);
  return () => {
    clearTimeout(t);
    if (interval) clearInterval(interval);
  };
}

export function AppRoot() {
  const [phase, setPhase] = useState<Phase>("loading");
  const [route, setRoute] = useState<Route>({ name: "library" });
  const [calendar, setCalendar] = useState(false);
  const [navOrder, setNavOrder] = useState<string[]>([]);
  const [update, setUpdate] = useState<{ latest: string; current: string } | null>(null);
  const [modelMissing, setModelMissing] = useState(false);
  const [, setTick] = useState(0);
  const handoff = useRef(new Set<string>());
  const micRules = useRef(new MicNoticeRules());

  const walk = useCallback(async () => {
    try {
      setPhase(await walkGates());
    } catch (e) {
      console.error("gate walk failed:", e);
    }
  }, []);

  useEffect(() => {
    void walk();
    void initZoom();
    void initProfileTheme();
  }, [walk]);

  // Warnings from the capture become notices; pausing or stopping clears the transient ones.
  useEffect(() => {
    const stops: Array<Promise<() => void>> = [
      listen("recording:mic-silent", () => micRules.current.micSilent()),
      listen<AudioWarning>("audio-warning", (e) => micRules.current.audioWarning(e.payload)),
      listen<{ peak?: number | null } | null>("recording:mic-level", (e) => micRules.current.micLevel(e.payload?.peak)),
    ];
    let lastState: string | undefined = "none";
    const unsub = subscribeRecordingSnapshot(() => {
      const s = currentRecordingSnapshot();
      setTick((n) => n + 1);
      const state = s?.state;
      if (state !== lastState && (!s || state === "paused" || state === "stopped")) micRules.current.recordingIdle();
      lastState = state;
    });
    return () => {
      unsub();
      for (const s of stops) unlistenWhenReady(s);
    };
  }, []);

  const checkModel = useCallback(() => {
    api
      .asrModelAvailable()
      .then((ok) => setModelMissing(ok === false))
      .catch((e) => console.error("asr_model_available failed:", e));
  }, []);

  useEffect(() => {
    if (phase !== "main") return;
    let cancelled = false;
    // Not knowing of a recording, the window opens on its usual page; the recording snapshot still brings it up.
    void ignoreBackgroundFailure(
      api
        .currentRecording()
        .then((r) => {
          if (!cancelled && (r === "recording" || r === "paused")) setRoute({ name: "recording" });
        }),
    );
    // The calendar stays off the rail until the subscriptions next change.
    void ignoreBackgroundFailure(
      api
        .listCalendarSubscriptions()
        .then((l) => !cancelled && setCalendar(Array.isArray(l) && l.length > 0)),
    );
    // The rail keeps its default order.
    void ignoreBackgroundFailure(
      api
        .readSettings()
        .then((s) => !cancelled && setNavOrder(s?.nav_order ?? [])),
    );

    const stops = [
      // Only while the page is visible: a hidden window's timer stops and starts afresh when shown.
      // The recorder rotates on its own clock too; a check that fails is made again at the next tick.
      startVisibleInterval(() => void ignoreBackgroundFailure(api.maybeRotateChunk(300)), ROTATE_MS),
      schedule(
        async () => {
          try {
            const l = await api.listCalendarSubscriptions();
            if (!cancelled && Array.isArray(l) && l.length > 0) await api.refreshCalendars();
          } catch {
            // Next period tries again.
          }
        },
        CALENDAR_FIRST_MS,
        CALENDAR_EVERY_MS,
      ),
      schedule(
        async () => {
          try {
            const s = await api.readSettings();
            if (s?.auto_update_check === false) return;
            const u = await api.checkForUpdate();
            if (!cancelled && u?.update_available && u.latest && localStorage.getItem(IGNORED_UPDATE_KEY) !== u.latest)
              setUpdate({ latest: u.latest, current: u.current ?? "" });
          } catch {
            // Next period tries again.
          }
        },
        UPDATE_FIRST_MS,
        UPDATE_EVERY_MS,
      ),
    ];
    const onModels = () => checkModel();
    window.addEventListener("tamsu:asr-models-changed", onModels);
    return () => {
      cancelled = true;
      stops.forEach((s) => s());
      window.removeEventListener("tamsu:asr-models-changed", onModels);
    };
  }, [phase, checkModel]);

  useEffect(() => {
    if (phase === "main") checkModel();
  }, [phase, route, checkModel]);

  // The running recording's own session opens in the record view until it is handed over.
  const snap = currentRecordingSnapshot();
  const activeId = recordingActive(snap) ? snap?.session_id : undefined;
  const shown: Route =
    route.name === "library" && route.sessionId && route.sessionId === activeId && !handoff.current.has(route.sessionId)
      ? { name: "recording" }
      : route;

  // A view that replaces the one holding the focus (Finish hands the meeting to the library) leaves
  // the focus at the start of the new view, not on the page's body.
  const shownName = shown.name;
  const firstView = useRef(true);
  useEffect(() => {
    if (phase !== "main") return;
    // The page's first view keeps the usual start: the skip link is the first Tab stop.
    if (firstView.current) {
      firstView.current = false;
      return;
    }
    const at = document.activeElement;
    if (at === null || at === document.body) document.getElementById("main-content")?.focus();
  }, [phase, shownName]);

  if (phase === "loading") return <p className="meta root-loading">Loading...</p>;
  if (phase === "eula") return <TermsScreen onAccepted={() => void walk()} />;
  if (phase === "consent") return <ConsentScreen onAccepted={() => void walk()} />;
  if (phase === "welcome") return <SetupWizard mode="first-run" onComplete={() => void walk()} />;
  if (phase === "unlock") return <UnlockScreen onUnlocked={() => void walk()} />;

  const bleed = shown.name === "library" || shown.name === "recording" || shown.name === "calendar";
  return (
    <>
      <a
        className="skip-link"
        href="#main-content"
        // The address keeps its own fragment (the page's token): the link only moves the focus.
        onClick={(e) => {
          e.preventDefault();
          document.getElementById("main-content")?.focus();
        }}
      >
        Skip to content
      </a>
      <div className="app">
        <NavRail savedOrder={navOrder} onOrder={setNavOrder} calendar={calendar} route={shown} navigate={setRoute} />
        <main className={shown.name === "recording" ? "main main--notices-above" : "main"} id="main-content" tabIndex={-1}>
          {modelMissing && (
            <Banner
              kind="warning"
              actions={
                <button className="btn btn--primary" onClick={() => setRoute({ name: "settings", section: "Providers" })}>
                  Open Settings
                </button>
              }
            >
              <strong>No transcription model installed.</strong>{" "}
              <span className="meta">Recordings are audio-only until one is installed in Settings → Providers.</span>
            </Banner>
          )}
          {update && (
            <Banner
              onDismiss={() => {
                localStorage.setItem(IGNORED_UPDATE_KEY, update.latest);
                setUpdate(null);
              }}
            >
              <strong>Tamsu {update.latest} is available.</strong>{" "}
              <span className="meta">
                You're currently on {update.current}. Release notes and download link available{" "}
                <button className="btn-link" onClick={() => openLink(RELEASE_NOTES_URL)}>
                  here
                </button>
                .
              </span>
            </Banner>
          )}
          <div className={bleed ? "main__body main__body--bleed" : "main__body"} data-route={shown.name}>
            <RouteView
              route={shown}
              onLocked={() => void walk()}
              onWizard={() => setRoute({ name: "wizard" })}
              onSettings={() => setRoute({ name: "settings" })}
              onProcessing={(sessionId, title) => {
                handoff.current.add(sessionId);
                // The record view goes: the focus goes to the meeting's row in the library, once drawn.
                landFocus(() => document.querySelector<HTMLElement>(`.library__list .session-row[data-session="${sessionId}"]`));
                startFinalizePoller(sessionId, title);
                void startProcessing({ sessionId, title, mode: "cascade" });
                setRoute({ name: "library", sessionId });
              }}
              onDiscarded={() => setRoute({ name: "library" })}
              onCalendarsChanged={() =>
                // The calendar entry keeps its state until the next change.
                void ignoreBackgroundFailure(
                  api
                    .listCalendarSubscriptions()
                    .then((l) => setCalendar(Array.isArray(l) && l.length > 0)),
                )
              }
              recordingId={activeId}
              navigate={setRoute}
            />
          </div>
        </main>
      </div>
      <BackgroundNotices navigate={setRoute} />
      <NoticeStack settings={shown.name === "settings"} />
      <FinalizeLayer navigate={setRoute} onRecordingScreen={shown.name === "recording"} shownSessionId={shown.name === "library" ? (shown.sessionId ?? null) : null} />
      <ConfirmHost />
      <FindBar />
      <ReminderScheduler calendar={calendar} onStart={(eventSeed) => setRoute({ name: "recording", eventSeed })} />
    </>
  );
}


// The record view reads its seed when it mounts: a seed for another event mounts it afresh.
const seedKey = (s?: EventSeed) => (s?.calendar_link ? `${s.calendar_link.provider}/${s.calendar_link.event_id}` : "");

function RouteView(p: {
  route: Route;
  onLocked: () => void;
  onWizard: () => void;
  onSettings: () => void;
  onProcessing: (sessionId: string, title: string) => void;
  onDiscarded: () => void;
  onCalendarsChanged: () => void;
  recordingId?: string;
  navigate: (r: Route) => void;
}) {
  const route = p.route;
  // One focus object per route, so the session view sees a new request only when the route changes.
  const focus = useMemo<FocusRequest | null>(() => {
    if (route.name !== "library" || !route.focus) return null;
    const f = typeof route.focus === "string" ? { tab: route.focus } : route.focus;
    return { tab: f.tab as SessionTab | undefined, query: f.query ?? null, seekMs: f.seekMs ?? null };
  }, [route]);
  if (route.name === "library")
    return (
      <LibraryView
        selectedId={route.sessionId}
        recordingId={p.recordingId}
        focus={focus}
        onSelect={(id) => p.navigate(id ? { name: "library", sessionId: id } : { name: "library" })}
        onOpenSearch={(query) => p.navigate({ name: "search", query })}
        onStartSummarize={(sessionId, title, mode, promptId) => {
          if (mode === "cascade") {
            startFinalizePoller(sessionId, title);
            void startProcessing({ sessionId, title, mode, alreadyStopped: true });
          } else void startProcessing({ sessionId, title, mode, promptId });
        }}
        onNavigateToProviders={() => p.navigate({ name: "settings", section: "Providers" })}
      />
    );
  if (p.route.name === "recording")
    return <RecordingView key={seedKey(p.route.eventSeed as EventSeed | undefined)} onFinish={p.onProcessing} onDiscarded={p.onDiscarded} eventSeed={p.route.eventSeed as EventSeed | undefined} />;
  if (p.route.name === "settings")
    return <SettingsView initialSection={p.route.section} onLocked={p.onLocked} onLaunchWizard={p.onWizard} onCalendarsChanged={p.onCalendarsChanged} />;
  if (p.route.name === "workflows") return <WorkflowsView />;
  if (p.route.name === "history") return <HistoryView onOpenSession={(id) => p.navigate({ name: "library", sessionId: id })} />;
  if (p.route.name === "calendar") return <CalendarView onStartRecording={(eventSeed) => p.navigate({ name: "recording", eventSeed })} />;
  if (p.route.name === "wizard") return <SetupWizard mode="reconfigure" onComplete={p.onSettings} onCancel={p.onSettings} />;
  const toProviders = () => p.navigate({ name: "settings", section: "Providers" });
  if (route.name === "search")
    return <SearchView initialQuery={route.query} onOpenSession={(sessionId, focus) => p.navigate({ name: "library", sessionId, focus })} onOpenProviders={toProviders} />;
  return <AnalyzerView onOpenSession={(sessionId) => p.navigate({ name: "library", sessionId })} onOpenProviders={toProviders} />;
}
