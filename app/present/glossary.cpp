/*
 * Keeps the glossary as one fixed table of terms, each with a definition, a note on what it moves,
 * and the names of related terms. payload turns the table into a JSON object keyed by term for the
 * page scripts. unlisted_related checks the table's cross-references: it reports related names
 * that have no entry of their own. install_command registers a `glossary` console command that
 * prints the number of terms and the names of related terms that have no entry.
 */
#include "present/glossary.hpp"

#include <set>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"

namespace brelvik::glossary {

// Definitions say what a term is and what it moves; none of them advises anything. Australian
// tax terms follow the ATO's own wording of the rules, and a term whose meaning or rule differs
// in the UK, the US, Canada or New Zealand says so briefly.
const std::vector<Term>& TERMS() {
    // Built once, on the first call. Each entry gives, in order, the term, its definition, what it
    // affects and its related terms. A related name matches an entry only if it is spelt exactly
    // like that entry's term, case and punctuation included ("ETF" does not match "etf").
    // unlisted_related reports any that do not match.
    static const std::vector<Term> terms = {
        {"median", "The middle value: half of the things being compared are above it and half below.",
         "Used instead of the average because one very large holding drags an average upward and makes everything "
         "else look small by comparison. The median is not affected by how extreme the extremes are.",
         {"percentile", "concentration"}},
        {"percentile", "The value below which a given share of the things being compared fall: the 90th percentile is higher than nine in ten of them.",
         "Shows where one figure sits in a spread without being pulled by the extremes. A holding at the 95th "
         "percentile of size is large against the rest of this account, not against the market.",
         {"median", "distribution"}},
        {"distribution", "How a set of values is spread out: where most of them sit, how wide the range is and how long the tails are.",
         "Two accounts with the same average return can have very different distributions; the spread and the tails "
         "say how rough the ride was and how bad the bad days were.",
         {"median", "percentile", "volatility"}},
        {"look-through", "Reading what a fund actually holds, rather than treating the fund as one thing.",
         "Two funds that look like diversification can hold the same companies, so the same name can reach you "
         "through more than one vehicle. Your position list understates it; the look-through figure is the one that counts.",
         {"diversification", "concentration", "ETF"}},
        {"money-weighted return", "The return on the money actually invested, counting when each deposit and withdrawal was made: the rate at which all the cash flows and the ending value net to zero.",
         "It rewards or penalises the timing of your own deposits and withdrawals, so it is the return you personally "
         "got. It can differ widely from the time-weighted return when large sums went in just before a rise or a fall.",
         {"XIRR", "time-weighted return"}},
        {"XIRR", "The spreadsheet name for the annualised money-weighted return over cash flows on irregular dates.",
         "It is how the money-weighted figure is calculated. Over a few months an annualised rate can look extreme, "
         "so it reads best over a year or more.",
         {"money-weighted return"}},
        {"time-weighted return", "The return of the investments themselves, with the effect of deposits and withdrawals removed by chaining the returns between cash flows.",
         "It is the figure to set against a benchmark or a fund, because it does not depend on when money was added "
         "or taken out.",
         {"money-weighted return", "benchmark", "total return"}},
        {"benchmark", "A reference index or portfolio that a return is measured against.",
         "Beating or trailing a benchmark only means something when it holds similar things: a US share index says "
         "little about a gold-heavy account. Compare a time-weighted return with a total-return benchmark.",
         {"total return", "time-weighted return", "index fund"}},
        {"total return", "The change in value including income paid out, such as dividends, counted as if it were reinvested.",
         "A price index leaves dividends out and understates what an investor earned, so comparing a total return "
         "with a price-only index flatters it.",
         {"dividend", "adjusted close", "benchmark"}},
        {"adjusted close", "A closing price revised back through history for stock splits and, usually, dividends, so that a price series measures total return.",
         "Returns built on adjusted closes show no false drop on a split or dividend day. The price actually paid is "
         "the unadjusted one, and that is what a cost base uses.",
         {"stock split", "dividend", "total return"}},
        {"drawdown", "A fall from a previous peak in value to a later low, as a percentage of the peak.",
         "The largest drawdown says how much was lost from the best point before a recovery: the pain of holding on, "
         "which volatility alone does not show.",
         {"volatility", "52-week high"}},
        {"volatility", "How much a price or value swings around its average, usually the annualised standard deviation of daily returns.",
         "Higher volatility means wider swings both ways. It is not the same as the risk of a permanent loss, but it "
         "sets how deep the falls along the way are likely to be.",
         {"realised volatility", "implied volatility", "drawdown"}},
        {"realised volatility", "Volatility measured from the price moves that actually happened over a past window.",
         "It describes the recent past only, and a calm stretch can end abruptly. Set against implied volatility it "
         "shows whether options are pricing more or less movement than has been seen.",
         {"volatility", "implied volatility"}},
        {"implied volatility", "The volatility that option prices imply the market expects over the option's life.",
         "It rises when investors pay up for protection, so it is read as a gauge of fear; the VIX is the best-known measure.",
         {"volatility", "VIX", "put/call ratio"}},
        {"52-week high", "The highest price over the last year of trading.",
         "A price near its 52-week high is often read as strength and one far below it as weakness; neither says "
         "what comes next.",
         {"momentum", "drawdown"}},
        {"200-day average", "The average closing price over the last 200 trading days, about ten months.",
         "Widely watched as the line between a long uptrend and a downtrend. The share of stocks above their own "
         "200-day average is a common measure of breadth.",
         {"moving average", "market breadth", "momentum"}},
        {"moving average", "The average of the last so many prices, worked out again each day so the window moves forward.",
         "It smooths out daily noise to show the trend. It lags, so it confirms a turn only after the turn has happened.",
         {"200-day average", "momentum"}},
        {"momentum", "The tendency of prices that have risen or fallen recently to keep moving the same way for a while.",
         "Momentum readings compare a price with its own recent average. Strong momentum is not a forecast: it "
         "reverses, sometimes sharply.",
         {"mean reversion", "moving average", "52-week high"}},
        {"mean reversion", "The tendency of a value that has moved far from its long-run average to drift back toward it.",
         "The opposite pull to momentum. It is why extreme readings on sentiment gauges are watched, though how long "
         "an extreme lasts cannot be known.",
         {"momentum", "Fear and Greed Index"}},
        {"Fear and Greed Index", "A gauge from 0 (extreme fear) to 100 (extreme greed) combining several market measures, such as momentum, breadth, options activity and safe-haven demand.",
         "It summarises mood, not value. Extremes are read as signs that the crowd may be overreaching one way; it "
         "says nothing about any single holding.",
         {"momentum", "market breadth", "put/call ratio", "safe-haven demand", "VIX"}},
        {"market breadth", "How many stocks take part in a market move: the number rising against the number falling, or at new highs against new lows.",
         "An index can rise on a few giant companies while most stocks fall. Weak breadth under a rising index means "
         "the gain is narrow.",
         {"equal-weight index", "200-day average", "market capitalisation"}},
        {"equal-weight index", "An index that gives every member the same weight instead of weighting by company size.",
         "Set against the usual size-weighted index it shows whether the typical stock is keeping up with the largest ones.",
         {"market capitalisation", "market breadth", "concentration"}},
        {"market capitalisation", "A company's share price times the number of its shares: what the market values the whole company at.",
         "Most indices weight their members by it, so the largest companies move an index most and an index fund "
         "holds most of its money in them.",
         {"equal-weight index", "index fund"}},
        {"put/call ratio", "The volume of put options (protection against, or bets on, a fall) divided by the volume of call options (bets on a rise).",
         "A high ratio means investors are buying protection and is read as fear; a low one as complacency.",
         {"implied volatility", "derivative", "Fear and Greed Index"}},
        {"VIX", "The Cboe Volatility Index: the volatility over the next 30 days implied by options on the S&P 500, in annual percentage points.",
         "It rises when investors pay more for protection, hence its name as a fear gauge. Readings under about 20 "
         "are usually calm and readings above 30 mark stress.",
         {"implied volatility", "term structure", "Fear and Greed Index"}},
        {"term structure", "How a price, rate or yield changes with the time to maturity or delivery.",
         "For the VIX, near-dated volatility above longer-dated volatility is a sign of acute stress; for government "
         "bonds the term structure is the yield curve.",
         {"contango", "backwardation", "yield curve"}},
        {"contango", "When prices for later delivery or longer maturities sit above the near ones.",
         "The usual state of VIX futures in calm markets. For a fund that rolls futures, contango is a steady cost.",
         {"backwardation", "term structure"}},
        {"backwardation", "When prices for near delivery or maturity sit above the later ones.",
         "In VIX futures it signals stress now; in commodities, a shortage now.",
         {"contango", "term structure"}},
        {"safe-haven demand", "Money moving into assets expected to hold their value in a crisis, such as government bonds, gold, the US dollar, the yen or the Swiss franc.",
         "Often measured by bonds beating shares over a few weeks. Rising safe-haven demand is a mark of a risk-off market.",
         {"risk-off", "gold", "government bond"}},
        {"risk-off", "A stretch when investors sell riskier assets, such as shares and high-yield debt, and buy safer ones.",
         "Assets that usually move separately tend to fall together then, so diversification helps less than it "
         "seems to in calm times.",
         {"safe-haven demand", "correlation", "credit spread"}},
        {"correlation", "A measure from \u22121 to +1 of how closely two series move together.",
         "Holdings with low correlation smooth an account's ride. Correlations tend to rise in a sell-off, just when "
         "that smoothing is wanted.",
         {"diversification", "risk-off"}},
        {"diversification", "Spreading money across holdings that do not all move together, so that no single loss dominates.",
         "It reduces the damage any one company, sector or country can do, not the risk of the whole market falling. "
         "Counting names overstates it when they move together or overlap through funds.",
         {"correlation", "concentration", "look-through"}},
        {"concentration", "How much of an account sits in its largest holdings, sectors or countries.",
         "A concentrated account's result rests on a few positions. It is measured on the account's own values, and "
         "through funds where their holdings are known.",
         {"diversification", "look-through", "median"}},
        {"yield curve", "Government bond yields plotted against their time to maturity, from a few months to 30 years.",
         "It normally slopes upward, because lenders want more for tying money up longer. Its shape reflects what the "
         "market expects of interest rates and growth.",
         {"inverted yield curve", "government bond yield", "term structure"}},
        {"inverted yield curve", "A yield curve on which short-term yields are above long-term ones.",
         "The market expects rates to fall, often because it expects the economy to weaken. In the US an inversion "
         "has come before most recessions, after a delay that varies widely.",
         {"yield curve", "recession", "spread"}},
        {"basis point", "One hundredth of a percentage point: 0.25% is 25 basis points.",
         "Rates and spreads are quoted in basis points so that small changes cannot be confused between percent and "
         "percentage points.",
         {"spread", "cash rate"}},
        {"spread", "The difference between two rates, yields or prices, such as the 10-year yield minus the 2-year yield.",
         "A spread often says more than a level: a narrowing curve spread or a widening credit spread signals a "
         "change in expectations.",
         {"credit spread", "basis point", "yield curve"}},
        {"credit spread", "The extra yield a company's bonds pay over government bonds of the same maturity.",
         "It is the market's price for the risk of default. Widening credit spreads mean lenders are growing nervous, "
         "and usually come with falling shares.",
         {"spread", "high-yield", "government bond yield"}},
        {"high-yield", "Bonds rated below investment grade, which pay more because the issuer is more likely to default; also called junk bonds.",
         "Their spread over government bonds is a sensitive gauge of the appetite for risk, and widens fast in a "
         "risk-off market.",
         {"credit spread", "risk-off"}},
        {"government bond", "A loan to a national government that pays a fixed interest (the coupon) and repays its face value at maturity, such as US Treasuries or Australian Government bonds.",
         "Treated as the safest asset in its own currency, so its yield is the base other rates are priced from.",
         {"government bond yield", "yield curve", "safe-haven demand"}},
        {"government bond yield", "The yearly return a government bond gives if bought at today's price and held to maturity; it moves opposite to the bond's price.",
         "Rising yields mean falling bond prices and a higher rate against which shares and property are valued.",
         {"government bond", "real yield", "yield curve"}},
        {"real yield", "A bond yield after inflation: the yield on inflation-linked bonds, or a nominal yield less expected inflation.",
         "What a lender earns in purchasing power. High real yields weigh on gold and on companies valued for "
         "distant profits, neither of which pays much now.",
         {"government bond yield", "inflation", "gold"}},
        {"cash rate", "The Reserve Bank of Australia's policy rate: its target for the interest rate on overnight loans between banks.",
         "Set at the RBA's scheduled monetary policy meetings, it flows into mortgage, deposit and business lending "
         "rates and moves the Australian dollar.",
         {"policy rate", "Reserve Bank of Australia", "basis point"}},
        {"policy rate", "The short-term interest rate a central bank sets to steer the economy.",
         "Raising it cools borrowing and inflation; cutting it supports activity. A change reaches every other rate, "
         "currency and asset price.",
         {"cash rate", "federal funds rate", "deposit facility rate"}},
        {"federal funds rate", "The rate at which US banks lend each other reserves overnight; the Federal Reserve sets a target range for it.",
         "The US policy rate. Its moves shift the US dollar, Treasury yields and borrowing costs around the world.",
         {"policy rate", "FOMC", "Federal Reserve"}},
        {"deposit facility rate", "The rate the European Central Bank pays banks on money they leave with it overnight.",
         "With the banking system holding ample reserves it is the rate that steers euro-area short-term rates, and "
         "the one the ECB's decisions are read by.",
         {"policy rate", "European Central Bank"}},
        {"FOMC", "The Federal Open Market Committee: the part of the Federal Reserve that sets US monetary policy, at eight scheduled meetings a year.",
         "Its decisions on the federal funds rate, and the statements that come with them, move markets everywhere.",
         {"Federal Reserve", "federal funds rate"}},
        {"inflation", "The rate at which prices in general rise, usually the change in a price index over a year.",
         "It erodes what cash and fixed payments buy. Central banks set rates to hold it near their targets: 2 to 3% "
         "in Australia, 2% in the US and the euro area.",
         {"CPI", "HICP", "real yield", "policy rate"}},
        {"CPI", "The Consumer Price Index: the price of a fixed basket of goods and services that households buy, followed over time.",
         "Its change over a year is the headline inflation figure. Australia's is published by the ABS, the US "
         "figure monthly by the Bureau of Labor Statistics.",
         {"inflation", "HICP"}},
        {"HICP", "The Harmonised Index of Consumer Prices: the euro area's consumer price index, measured the same way in every member state.",
         "The European Central Bank's 2% inflation target is defined on it.",
         {"CPI", "inflation", "European Central Bank"}},
        {"participation rate", "The share of the working-age population in the labour force: employed, or looking for work.",
         "A falling unemployment rate means less when participation falls too, because people who stop looking no "
         "longer count as unemployed.",
         {"labour force", "unemployment rate"}},
        {"unemployment rate", "The share of the labour force without work and actively looking for it.",
         "Central banks watch it beside inflation: a very low rate can push wages and prices up, and a quickly rising "
         "one is an early sign of recession.",
         {"labour force", "participation rate", "recession"}},
        {"labour force", "Everyone of working age who is employed, or unemployed and looking for work.",
         "It is the base the unemployment rate is worked out on; in Australia the ABS measures it in its monthly "
         "Labour Force survey.",
         {"unemployment rate", "participation rate"}},
        {"GDP", "Gross domestic product: the value of all the final goods and services an economy produces in a period.",
         "Its growth after inflation (real GDP) is the broadest measure of whether an economy is expanding or shrinking.",
         {"recession", "inflation"}},
        {"recession", "A significant, broad fall in economic activity lasting more than a few months; often taken to mean two quarters in a row of falling real GDP.",
         "Company earnings and share prices usually fall in one, and central banks usually cut rates. The US dates "
         "its recessions by a committee's judgement, not by the two-quarter rule.",
         {"GDP", "unemployment rate", "inverted yield curve"}},
        {"consumer sentiment", "Surveys of how households feel about their own finances and the economy.",
         "It can turn before spending does, though what households say and what they spend often part ways.",
         {"recession", "GDP"}},
        {"quantitative easing", "A central bank buying government bonds and other assets with newly created money to push long-term interest rates down.",
         "It lowers yields and tends to lift asset prices; running it in reverse (quantitative tightening) does the opposite.",
         {"government bond yield", "policy rate"}},
        {"AUD/USD", "The Australian dollar's exchange rate quoted in US dollars: how many US dollars one Australian dollar buys.",
         "A rise makes US holdings worth fewer Australian dollars. The RBA publishes the rate daily as US dollars per "
         "Australian dollar.",
         {"exchange rate", "currency risk", "Reserve Bank of Australia"}},
        {"exchange rate", "The price of one currency in another.",
         "A holding priced in another currency changes in value at home when the rate moves, even if its own price "
         "does not. For Australian tax, foreign amounts are converted at the rate on the day of each transaction.",
         {"AUD/USD", "currency risk", "hedging"}},
        {"currency risk", "The chance that a move in exchange rates lowers the home-currency value of an investment.",
         "For an Australian holding US shares a rising Australian dollar cuts the return, and a falling one adds to it.",
         {"exchange rate", "hedging", "AUD/USD"}},
        {"hedging", "Taking an offsetting position to reduce one particular risk, such as currency forwards that keep a fund's return from depending on exchange rates.",
         "It reduces one risk at a cost and gives up the gain along with the loss. A currency-hedged ETF and its "
         "unhedged twin can return very different amounts.",
         {"currency risk", "derivative", "ETF"}},
        {"ETF", "An exchange-traded fund: a fund whose units trade on a stock exchange like shares, usually following an index.",
         "One ETF can hold hundreds of companies, so what it holds underneath matters. Many Australian ETFs are trusts "
         "whose distributions come with an AMMA statement.",
         {"index fund", "look-through", "AMMA statement"}},
        {"index fund", "A fund that holds the members of an index in the index's own weights instead of choosing among them.",
         "Cheap and broad, but it follows the index down as well as up, and a size-weighted index puts most of its "
         "money in its largest companies.",
         {"ETF", "market capitalisation", "benchmark"}},
        {"CFD", "A contract for difference: an agreement with a provider to exchange the change in an asset's price, without owning the asset.",
         "Positions are leveraged, pay overnight fees and can lose more than the margin put up. The ATO treats CFD "
         "gains and losses as ordinary income and deductions rather than capital gains (TR 2005/15), so the CGT "
         "discount never applies.",
         {"leverage", "margin", "overnight fee", "derivative", "revenue account"}},
        {"leverage", "Controlling a position larger than the money put up, by borrowing or through derivatives.",
         "It multiplies gains and losses alike: at five times leverage a 20% fall wipes out the whole stake.",
         {"margin", "CFD"}},
        {"margin", "The money a broker requires to hold a leveraged position open; also a loan from a broker against holdings.",
         "When a position moves against you and the equity falls below the margin required, the broker can close it, "
         "often at the worst moment.",
         {"leverage", "CFD"}},
        {"overnight fee", "A charge, or now and then a credit, a broker applies for every night a leveraged or CFD position stays open; it is the cost of the financing.",
         "Small per night, but it adds up over months: a cost a long-held leveraged position has to earn back.",
         {"CFD", "leverage", "margin"}},
        {"derivative", "A contract whose value comes from another asset, such as an option, a future or a CFD.",
         "Derivatives can hedge a risk or add leverage, and their prices, as in the put/call ratio, show what other "
         "investors expect.",
         {"CFD", "hedging", "leverage", "put/call ratio"}},
        {"dividend", "A payment a company makes to its shareholders out of its profits.",
         "Dividends are income in the year they are received. From an Australian company they may carry franking "
         "credits; from a foreign one, foreign tax is often withheld.",
         {"franking credit", "withholding tax", "total return"}},
        {"stock split", "A company dividing each share into several, or combining several into one (a reverse split), without changing what the holding is worth.",
         "The number of shares and the price per share change; the value does not. For Australian CGT a split is not "
         "a disposal: the cost base is spread over the new shares and they keep the original acquisition date.",
         {"cost base", "parcel", "adjusted close"}},
        {"gold", "The precious metal, held directly, through a fund, or as a contract on its price.",
         "Often bought as a safe haven and against inflation or a falling currency. It pays no income, so high real "
         "yields weigh on it.",
         {"safe-haven demand", "real yield", "inflation"}},
        {"capital gains tax", "Tax on the gain made when an asset is disposed of: the capital proceeds less the cost base.",
         "In Australia it is not a separate tax: the net capital gain is added to assessable income and taxed at "
         "marginal rates, and capital losses offset only capital gains. The UK, the US and Canada tax gains under "
         "their own rules; New Zealand has no general capital gains tax.",
         {"CGT discount", "cost base", "disposal", "capital account"}},
        {"CGT discount", "The 50% reduction an Australian-resident individual or trust applies to a capital gain on an asset held for at least 12 months (one third for a complying super fund).",
         "It applies after capital losses are taken off, and never to companies, to gains on revenue account or to "
         "CFDs. The 12 months exclude the days of acquisition and disposal, so selling a day early loses it.",
         {"capital gains tax", "capital account", "revenue account"}},
        {"cost base", "What an asset cost for CGT purposes: the price paid plus incidental costs such as brokerage, and some later costs.",
         "The gain is the proceeds less the cost base, so every cost recorded in it lowers the tax. Foreign amounts "
         "are converted at the rate on the day each was paid.",
         {"capital gains tax", "parcel", "disposal"}},
        {"parcel", "A quantity of shares or units bought together, at one price on one day.",
         "Each parcel has its own cost base and acquisition date, so which parcels a sale takes decides both the "
         "gain and whether the CGT discount applies.",
         {"cost base", "FIFO", "disposal"}},
        {"FIFO", "First in, first out: the oldest parcels are treated as sold first.",
         "The default way sales are matched to parcels here. The ATO accepts another choice when the records identify the "
         "parcels sold; the UK matches by its own rules instead (same day, the next 30 days, then the pool).",
         {"parcel", "disposal", "wash sale"}},
        {"disposal", "A CGT event in which an asset stops being yours, usually a sale (event A1 in Australian law).",
         "The contract date, not settlement, decides the financial year of the gain and the holding period for the "
         "discount.",
         {"capital gains tax", "parcel", "realised"}},
        {"capital account", "Treatment where gains and losses on investments are capital gains and losses under the CGT rules, because the assets are held as investments rather than trading stock.",
         "The CGT discount applies to assets held at least 12 months, and capital losses offset only capital gains, "
         "carried forward when unused. This is the usual position of a share investor.",
         {"revenue account", "share investor", "CGT discount"}},
        {"revenue account", "Treatment where gains are ordinary income rather than capital gains, because the activity amounts to a business or the asset was bought to resell at a profit.",
         "No CGT discount applies at any holding period. Losses are generally deductible, subject to the "
         "non-commercial loss rules. CFDs sit here by ruling.",
         {"capital account", "share trader", "CFD"}},
        {"share trader", "Someone whose buying and selling of shares is carried on as a business, judged on such things as volume, repetition, organisation and a profit-making purpose.",
         "A trader's shares are trading stock and the gains ordinary income: no CGT discount, but losses can generally "
         "reduce other income, subject to the non-commercial loss rules. Calling yourself a trader does not make you one.",
         {"share investor", "revenue account", "capital account"}},
        {"share investor", "Someone who buys shares to hold for income and growth over time, not as a business.",
         "An investor's gains fall under CGT on capital account, with the discount after 12 months, and capital "
         "losses offset only capital gains.",
         {"share trader", "capital account", "CGT discount"}},
        {"financial year", "The 12 months a tax return covers.",
         "In Australia it runs from 1 July to 30 June (FY2026 ends on 30 June 2026). The UK tax year runs from 6 "
         "April to 5 April and New Zealand's from 1 April to 31 March; the US and Canada use the calendar year for individuals.",
         {"capital gains tax", "disposal"}},
        {"withholding tax", "Tax a country deducts at the source from income, such as dividends, paid to someone who is not its resident.",
         "US dividends paid to an Australian resident are usually withheld at 15% under the tax treaty. The gross "
         "dividend is the income, and the tax withheld may be claimed as a foreign income tax offset.",
         {"foreign income tax offset", "dividend"}},
        {"foreign income tax offset", "An Australian tax offset for foreign tax paid on income that Australia taxes too.",
         "It keeps the same income from being taxed twice. Up to $1,000 can be claimed without working out the "
         "limit; above that the offset is capped at the Australian tax on that income.",
         {"withholding tax", "dividend"}},
        {"franking credit", "A credit for the company tax an Australian company has already paid, attached to its dividends.",
         "The credit is added to income and then offsets the tax on it; credits beyond the tax owed are refunded to "
         "eligible individuals. It is Australian: New Zealand has a similar system of imputation credits, and foreign "
         "dividends carry neither.",
         {"dividend", "withholding tax"}},
        {"AMIT", "An attribution managed investment trust: a trust, as many Australian ETFs are, that attributes its taxable income to its members each year under its own tax rules.",
         "The taxable amounts come from the trust's AMMA statement, not from the cash paid out; the difference moves "
         "the cost base up or down.",
         {"AMMA statement", "ETF", "cost base"}},
        {"AMMA statement", "The AMIT member annual statement: what the trust attributes to each member for the year, and any adjustment to the cost base.",
         "It is what goes into a return for the fund, capital gains, foreign income and credits included. It comes "
         "after 30 June, sometimes late in the season.",
         {"AMIT", "ETF", "cost base"}},
        {"wash sale", "Selling an asset at a loss and buying it, or something substantially the same, back soon before or after, mainly to claim the loss.",
         "It is a US rule: the loss is disallowed when the same security is bought within 30 days either side. "
         "Canada's superficial loss rule works alike, and the UK's bed-and-breakfasting rule matches a sale with a "
         "repurchase within 30 days. Australia sets no window, but the ATO can cancel the tax benefit of such a sale (TR 2008/1).",
         {"disposal", "capital gains tax", "FIFO"}},
        {"unrealised", "A gain or loss on a holding still owned, measured at today's price.",
         "It changes with every price move and is not taxed until the holding is disposed of.",
         {"realised", "cost base"}},
        {"realised", "A gain or loss locked in by a disposal.",
         "Realised gains and losses are what a tax return counts, in the financial year of the contract date.",
         {"unrealised", "disposal", "capital gains tax"}},
        {"reconciliation", "Checking that two records of the same thing agree, such as the holdings and cash worked out from the transactions against the broker's own statement.",
         "A difference that does not reconcile means a transaction is missing, doubled or misread, and the figures "
         "built on it cannot be trusted until it is found.",
         {"realised", "unrealised"}},
        {"Reserve Bank of Australia", "Australia's central bank: it sets the cash rate, issues the currency and publishes exchange rates and financial statistics.",
         "Its Monetary Policy Board sets the cash rate at eight scheduled meetings a year, aiming at inflation of 2 "
         "to 3%. Its daily AUD/USD rates convert the foreign amounts here.",
         {"cash rate", "AUD/USD", "policy rate"}},
        {"Federal Reserve", "The central bank of the United States.",
         "Through the FOMC it sets the federal funds rate, with a mandate of maximum employment and stable prices. "
         "Its decisions move the US dollar and markets around the world.",
         {"FOMC", "federal funds rate"}},
        {"European Central Bank", "The central bank of the countries that use the euro.",
         "It sets the euro area's interest rates, the deposit facility rate the one that steers the market, aiming "
         "at 2% inflation measured by the HICP.",
         {"deposit facility rate", "HICP", "policy rate"}},
        {"ATO", "The Australian Taxation Office: the agency that administers Australian tax law.",
         "Its rulings and guidance say how it applies the law to cases such as CFDs, share trading and the CGT "
         "discount; the tax figures here follow its published rules and link to its pages.",
         {"capital gains tax", "CGT discount", "revenue account"}},
    };
    return terms;
}

// Each term becomes a key holding "d" (definition), "a" (what it affects) and "r" (related names
// as an array). Example: "median" gives {"d": "The middle value...", "a": "Used instead of the
// average...", "r": ["percentile", "concentration"]}. The short keys are what the page reads, so
// renaming one here means changing the page script too.
Json payload() {
    Json out = Json::object();
    // Assigning by term means that two entries with the same term leave only the later one in the
    // payload, although TERMS().size() still counts both.
    for (const Term& t : TERMS()) out[t.term] = Json{{"d", t.definition}, {"a", t.affects}, {"r", t.related}};
    return out;
}

// Works on any list of terms, so it can check a list other than TERMS. It takes two passes. The
// first collects every term name. The second walks each entry's related names in table order and
// keeps those not in that collection. For an empty list the result is empty.
std::vector<std::string> unlisted_related(const std::vector<Term>& terms) {
    std::set<std::string> listed;
    for (const Term& t : terms) listed.insert(t.term);
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const Term& t : terms)
        for (const auto& r : t.related)
            if (!listed.count(r) && seen.insert(r).second) out.push_back(r);
    return out;
}

void install_command(CLI::App& root) {
    // The command only reports: it changes nothing.
    add_command(root, "glossary", "Count the glossary's terms and name related terms that have no entry", [] {
        // The count is the number of entries in the table, duplicates included.
        console() << fmt::format("{} terms\n", TERMS().size());
        auto missing = unlisted_related(TERMS());
        // When every related name has an entry, only the count is printed.
        if (!missing.empty()) {
            console() << "related terms with no entry of their own:\n";
            for (const auto& m : missing) console() << "    " << m << "\n";
        }
        console().flush();
        // The return is 0 whether or not names are missing, so a missing entry shows in the output
        // but not in the return value.
        return 0;
    });
}

}  // namespace brelvik::glossary
