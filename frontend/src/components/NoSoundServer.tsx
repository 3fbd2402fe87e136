// The one calm notice for a machine whose sound server cannot be reached: what is missing, what to do,
// and the cause for whoever asks (its tooltip). Everything not about audio stays usable.
export function NoSoundServer({ cause }: { cause: string }) {
  return (
    <p className="no-sound-server" role="status" title={cause}>
      Tamsu can’t reach the sound server, so there is no microphone to choose. Start PipeWire (with its PulseAudio service) or PulseAudio, then come back here.
    </p>
  );
}
