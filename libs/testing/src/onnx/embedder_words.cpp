// The English words of the generated tokenizer's vocabulary: common words of meetings and everyday
// speech, inflected forms among them, so that generated passages read like a transcript.
#include "testing/onnx/embedder_model.hpp"

namespace testing_support::onnx {

// Returns a view of a string literal, valid for the whole run and owned by nobody. vocabulary()
// splits it at white space and drops repeats, so line breaks mean nothing and a doubled word costs
// no id. The order does count: each new word gets the next id and with it a row of the embedding
// table. A word added at the end leaves earlier ids alone; one put in the middle shifts all that
// follow. Keep words in lowercase, since the tokenizer lowercases text before the lookup and a
// capital would never match.
std::string_view vocabulary_words() {
    return R"(the of and to a in is it you that he was for on are with as i his they be at one have this from or had by not
word but what some we can out other were all there when up use your how said an each she which do their time
if will way about many then them write would like so these her long make thing see him two has look more day
could go come did number sound no most people my over know water than call first who may down side been now
find any new work part take get place made live where after back little only round man year came show every
good me give our under name very through just form sentence great think say help low line differ turn cause
much mean before move right boy old too same tell does set three want air well also play small end put home
read hand port large spell add even land here must big high such follow act why ask men change went light kind
off need house picture try us again animal point mother world near build self earth father head stand own page
should country found answer school grow study still learn plant cover food sun four between state keep eye
never last let thought city tree cross farm hard start might story saw far sea draw left late run while press
close night real life few north open seem together next white children begin got walk example ease paper group
always music those both mark often letter until mile river car feet care second book carry took science eat
room friend began idea fish mountain stop once base hear horse cut sure watch color face wood main enough
plain girl usual young ready above ever red list though feel talk bird soon body dog family direct pose leave
song measure door product black short numeral class wind question happen complete ship area half rock order
fire south problem piece told knew pass since top whole king space heard best hour better true during hundred
five remember step early hold west ground interest reach fast verb sing listen six table travel less morning
ten simple several vowel toward war lay against pattern slow center love person money serve appear road map
rain rule govern pull cold notice voice unit power town fine certain fly fall lead cry dark machine note wait
plan figure star box noun field rest correct able pound done beauty drive stood contain front teach week final
gave green oh quick develop ocean warm free minute strong special mind behind clear tail produce fact street
inch multiply nothing course stay wheel full force blue object decide surface deep moon island foot system
busy test record boat common gold possible plane stead dry wonder laugh thousand ago ran check game shape
equate hot miss brought heat snow tire bring yes distant fill east paint language among grand ball yet wave
drop heart am present heavy dance engine position arm wide sail material size vary settle speak weight general
ice matter circle pair include divide syllable felt perhaps pick sudden count square reason length represent
art subject region energy hunt probable bed brother egg ride cell believe fraction forest sit race window
store summer train sleep prove lone exercise wall catch mount wish sky board joy winter sat written wild
instrument kept glass grass cow job edge sign visit past soft fun bright gas weather month million bear finish
happy hope flower clothe strange gone jump baby eight village meet root buy raise solve metal whether push
seven paragraph third shall held hair describe cook floor either result burn hill safe cat century consider
type law bit coast copy phrase silent tall sand soil roll temperature finger industry value fight lie beat
excite natural view sense ear else quite broke case middle kill son lake moment scale loud spring observe
child straight consonant nation dictionary milk speed method organ pay age section dress cloud surprise quiet
stone tiny climb cool design poor lot experiment bottom key iron single stick flat twenty skin smile crease
hole trade melody trip office receive row mouth exact symbol die least trouble shout except wrote seed tone
join suggest clean break lady yard rise bad blow oil blood touch grew cent mix team wire cost lost brown wear
garden equal sent choose fell fit flow fair bank collect save control decimal gentle woman captain practice
separate difficult doctor please protect noon whose locate ring character insect caught period indicate radio
spoke atom human history effect electric expect crop modern element hit student corner party supply bone rail
imagine provide agree thus capital chair danger fruit rich thick soldier process operate guess necessary sharp
wing create neighbor wash bat rather crowd corn compare poem string bell depend meat rub tube famous dollar
stream fear sight thin triangle planet hurry chief colony clock mine tie enter major fresh search send yellow
gun allow print dead spot desert suit current lift rose continue block chart hat sell success company subtract
event particular deal swim term opposite wife shoe shoulder spread arrange camp invent cotton born determine
quart nine truck noise level chance gather shop stretch throw shine property column molecule select wrong gray
repeat require broad prepare salt nose plural anger claim continent oxygen sugar death pretty skill women
season solution magnet silver thank branch match suffix especially fig afraid huge sister steel discuss
forward similar guide experience score apple bought led pitch coat mass card band rope slip win dream evening
condition feed tool total basic smell valley nor double seat arrive master track parent shore division sheet
substance favor connect post spend chord fat glad original share station dad bread charge proper bar offer
segment slave duck instant market degree populate chick dear enemy reply drink occur support speech nature
range steam motion path liquid log meant quotient teeth shell neck meeting agenda budget review project
deadline client customer sales revenue quarter report manager engineer release launch feature roadmap priority
schedule calendar remote video audio screen slide deck presentation notes summary action item owner decision
update status progress risk issue blocker strategy goal target metric growth forecast hiring interview
candidate contract legal finance marketing ticket bug fix deploy server database security password account
login email message chat phone mobile app website user feedback survey data analysis dashboard quarterly
annual monthly weekly daily afternoon tomorrow yesterday today monday tuesday wednesday thursday friday
saturday sunday january february march april june july august september october november december autumn
holiday vacation flight hotel conference workshop training session lecture lesson homework exam grade teacher
university college research article journal publish editor author draft version document file folder upload
download backup storage memory disk network internet wireless cable printer keyboard mouse monitor laptop
computer software hardware device battery charger camera microphone speaker headphone volume echo recording
transcript minutes disagree explain propose recommend approve reject accept confirm cancel postpone delay
deliver improve reduce increase decrease expand hire coach mentor manage organize revise edit verify validate
estimate calculate invest borrow lend bill invoice receipt price discount tax profit loss income expense
salary bonus benefit insurance health nurse hospital clinic medicine patient community government policy
election vote court judge lawyer police crime safety emergency flood storm sunny cloudy climate solar fuel bus
bike highway bridge traffic parking airport journey direction building apartment kitchen bathroom bedroom roof
stairs elevator desk sofa lamp mirror painting guitar piano drum concert movie film theater actor actress
novel library newspaper magazine television news sport football soccer basketball baseball tennis golf player
lose league champion sad angry calm excited tired bored easy important urgent serious funny normal different
ancient rapid gradual weak cheap expensive narrow shallow empty closed dirty dangerous healthy sick alive fake
false worse worst terrible wonderful amazing awful nice rude polite honest smart clever wise foolish brave
proud humble lucky careful careless helpful useful useless impossible likely unlikely public private local
global national international social personal professional technical financial medical political economic
cultural digital physical mental emotional sometimes rarely usually already almost really maybe probably
certainly definitely exactly nearly simply actually basically finally generally hopefully immediately mostly
recently seriously suddenly anyway however therefore otherwise instead although because unless within without
across around beyond despite besides below inside outside truth opinion belief theory structure model detail
topic theme situation amount quantity quality standard principle purpose choice option opportunity advantage
threat challenge difference comparison relation connection link service source resource stuff member audience
society culture tradition future stage phase series sequence image photo clip frame scene whisper wake bake
boil fry taste kick lock unlock pause return exit rush prefer hate enjoy forget understand doubt fail succeed
earn rent seek hide reveal rescue attack defend argue meetings projects deadlines clients customers reports
teams managers engineers designs products releases features priorities schedules calls videos items owners
decisions updates plans goals targets metrics tickets bugs tests servers users pages files folders documents
emails messages questions answers ideas problems solutions years days weeks months hours seconds things words
numbers names places times ways parts sides homes hands eyes heads faces friends families students teachers
schools cities countries companies markets prices costs budgets issues options changes results reasons effects
walked talked asked called worked played started stopped opened moved lived loved liked wanted needed helped
tried used looked turned showed seemed happened finished changed decided agreed explained planned discussed
reviewed shared reported released launched scheduled tested fixed deployed built shipped signed joined added
created updated deleted removed checked confirmed approved rejected delayed missed learned noticed remembered
mentioned suggested walking talking asking calling working playing starting stopping opening closing moving
living loving liking wanting needing helping trying using looking turning showing seeming happening finishing
changing deciding agreeing explaining planning discussing reviewing sharing reporting releasing launching
scheduling testing fixing deploying shipping signing joining adding creating updating deleting removing
checking confirming approving thinking saying going coming getting making taking seeing knowing giving finding
telling feeling leaving putting bringing keeping holding writing reading running sitting standing paying
learning quickly slowly carefully easily clearly loudly quietly happily sadly badly nicely truly fully mainly
partly highly deeply widely closely directly currently previously originally personally honestly frankly
obviously apples oranges bananas grapes lemons berries cherries peaches pears plums melons carrots onions
potatoes tomatoes beans peas rice butter cheese cream eggs chicken beef pork salmon tuna soup salad sauce
pasta pizza sandwich burger coffee tea juice wine beer pepper honey chocolate cake cookie pie candy breakfast
lunch dinner snack meal plate bowl cup fork knife spoon napkin oven stove fridge sink pig sheep goat eagle owl
crow parrot shark whale dolphin frog snake lizard turtle rat rabbit fox wolf lion tiger elephant monkey zebra
giraffe deer camel bee ant spider butterfly orange purple pink violet zero eleven twelve thirteen fourteen
fifteen sixteen seventeen eighteen nineteen thirty forty fifty sixty seventy eighty ninety billion fourth
fifth sixth seventh eighth ninth tenth triple alice bob carol dave erin frank grace heidi ivan judy mallory
oscar peggy trent victor walter anna maria john james mary robert patricia michael linda david elizabeth
william barbara richard susan joseph jessica thomas sarah charles karen london paris berlin tokyo madrid rome
vienna dublin oslo helsinki seoul sydney toronto chicago boston seattle denver austin accounts address
addresses agency agent agreement airline alarm album alcohol analyst angle ankle anniversary announcement
apology appeal appearance application appointment approach approval argument army arrival artist aspect
assessment assignment assistant association assumption atmosphere attempt attention attitude attorney audit
authority award awareness background balance basis basket bath battle beach beginning behavior bench bicycle
birth birthday blade blanket border boss bottle boundary brain brand breath brick brief bunch button cabinet
campaign canal cancer candle capacity career carpet cash category ceiling celebration chain chairman channel
chapter charity chest chip church circuit citizen civilian classroom clerk closet clothes club clue code
collar colleague collection combination comfort comment commission commitment committee communication
competition complaint component concept concern conclusion confidence)";
}

}  // namespace testing_support::onnx
