// The terms of service and the privacy policy shown by the terms screen, with their version date.

export const TERMS_DATE = "May 21, 2026";

export const TERMS_OF_SERVICE = `These terms cover your use of Tamsu, a desktop program that records, transcribes and summarizes meetings on your own computer. By using Tamsu you agree to them.

## 1. What Tamsu does
Tamsu records your microphone and your computer's sound output, transcribes them on this machine and keeps the results in a folder you choose.

## 2. Your licence
You may install and use Tamsu on computers you own or control, for your own meetings and those of your organisation.

## 3. Your recordings
Everything Tamsu records or writes is **yours**. We claim no right to your recordings, transcripts, summaries or notes.

## 4. Recording laws
Recording-consent rules differ between places. You alone are responsible for knowing and following the rules that apply to you and to the people you record.

## 5. Consent of participants
You will obtain any permission your participants or the law require before you record them.

## 6. Voice identification
Speaker separation and voiceprints are automatic and can be wrong. Enroll only people who agreed to it.

## 7. AI providers
Summaries, chapters and questions can use a cloud AI provider **that you pick and configure**. What you send to it is governed by that provider's own terms.

## 8. Local processing
Transcription always runs on this machine. Audio is never sent anywhere by Tamsu.

## 9. Keys and passphrases
Your provider keys live in an encrypted vault. A forgotten passphrase cannot be recovered; the vault can only be reset.

## 10. Updates
Tamsu can check for new versions if you allow it. It never installs anything by itself.

## 11. No warranty
Tamsu is provided _as is_, without warranty of any kind. Transcripts and summaries can contain mistakes; check them before you rely on them.

## 12. Limitation of liability
To the extent the law allows, we are not liable for lost data, missed recordings or decisions made from generated text.

## 13. Acceptable use
Do not use Tamsu to record people secretly or unlawfully, or to harass anyone.

## 14. Changes to these terms
When these terms change, Tamsu shows them again and asks you to accept the new version.

## 15. Contact
Questions about these terms can be sent through the help page linked from Settings → About.
`;

export const PRIVACY_POLICY = `Tamsu is built to keep your meetings on your own computer. This policy says what it stores, where, and what can leave your machine.

## What Tamsu stores

### Recordings and text
Audio, transcripts, summaries, chapters, notes and tags are written to the profile folder you choose. They are **not** encrypted; protect that folder as you would any private document.

### Keys and voiceprints
Provider keys, webhook secrets and voiceprints are kept in an encrypted vault, unlocked by your passphrase or by a key derived from this machine.

### Settings and logs
Settings and diagnostic logs stay in the profile folder. Logs never contain your keys or passphrase.

## What leaves your computer

### Nothing by default
Recording, transcription, speaker separation and search run entirely on this machine.

### An AI provider you pick
If you connect a cloud AI provider, the transcript text needed for a summary, chapter list or answer is sent to that provider when you ask for it. You can work without one and copy prompts by hand instead.

### Update checks
If you turn on update checks, Tamsu asks for the latest version number. No meeting data is sent.

## Your choices
- Remove any meeting, or the whole library, from within Tamsu.
- Change or remove your AI provider at any time in Settings.
- Move your profile folder, or reset the vault, without losing your meetings.
`;
