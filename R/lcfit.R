#' Log-concave maximum likelihood fit to exact and censored data
#'
#' Fits the distribution with a concave log-density that maximises the
#' likelihood of observations that are exact or known only to lie in an
#' interval (left-, right- or interval-censored), optionally weighted.
#'
#' The fitted log-density is piecewise linear.
#'
#' **Engines.** The default engine, `"newton"`, places the knots anywhere in
#' the support: it adds the knot that raises the likelihood fastest, takes
#' damped Newton steps with the exact gradient and second derivatives of the
#' log-likelihood inside the concavity constraints, drops knots whose kink
#' vanishes, and refines the candidate positions until no knot would raise
#' the likelihood (see [lcfit_control()] for the stopping rule). Where
#' observations are open towards an infinite bound of the support, each
#' tail is an exponential with its own rate, or absent when the likelihood
#' is higher without it. The fit has `converged = TRUE` only when these
#' optimality conditions hold at the returned estimate; otherwise it warns
#' and `status` says why it stopped. `resolution` is not used by this
#' engine, and `grid` only adds candidate positions. It is the default
#' because it maximises over all log-concave densities rather than those
#' with knots on a grid, lets the data decide the tails (the reference
#' engine's always continue the end segments, which can keep it below the
#' maximum where the largest end is an exact value), checks its result, and
#' takes time about linear in the number of observations.
#'
#' The engine `"reference"` (`engine = "reference"`) is the original
#' algorithm, kept for comparison.
#' Its knots can only sit on the
#' points of a grid that holds every finite interval end; since with censored
#' data the best knots may fall inside the intervals, the grid also holds a
#' lattice of `resolution` equal steps across the range of the finite ends.
#' A larger `resolution` gives a finer grid, a likelihood closer to the
#' maximum over all log-concave densities, and a slower fit; the grid of a
#' multiple of `resolution` contains the coarser one. Where observations are
#' open towards an infinite bound of the support, the fitted density has an
#' exponential tail there that continues the last segment.
#'
#' When the lattice makes up most of the grid, the fit first runs on a four
#' times coarser lattice and starts from that result on the full grid.
#'
#' Identical observations are collapsed into one with their total weight
#' before fitting; this leaves the likelihood unchanged.
#'
#' Finite interval ends (and `grid` positions) that agree to within a
#' relative 1e-12, such as `0.15` and `0.1 + 0.05`, are treated as the same
#' value: each such group of values is replaced by its smallest member, or by
#' a finite bound of `support` that lies in it. Where the ends lie far from 0
#' against their spread (times near 1e9 a unit apart), the values must also
#' agree to within 1e-9 of the spread of the ends, or to within 16 rounding
#' steps, so that distinct measurements stay distinct. That spread leaves out
#' the rows that have probability 1 at the maximum wherever they lie (rows
#' right-censored below every end of the rows with a finite right end, and
#' rows left-censored above every end of the rows with a finite left end) and
#' rows of weight 0. An interval whose two ends agree in this way becomes an
#' exact observation.
#'
#' A long fit can be interrupted (Ctrl-C, or SIGINT): it stops at its next
#' check, usually within about a tenth of a second, and R raises its usual
#' interrupt. On a few hundred thousand observations a pass over the data
#' with its second derivatives, or a knot search, runs up to a few tenths of
#' a second between two checks (fits of 300,000 rows stopped 0.09 to 0.23 s
#' after the interrupt), and the bending of knots just added, about once in
#' such a fit, up to about one and a half seconds; the fit stops when that
#' ends. A fit still running
#' after cli's delay (two seconds by default) shows its outer iteration,
#' log-likelihood and number of knots through a \pkg{cli} progress bar, in
#' interactive sessions (`options(tarvemix.progress = TRUE)` shows it in
#' non-interactive use too, `FALSE` nowhere).
#'
#' @param y the observations: a formula `Surv(...) ~ 1` (with `data`), a
#'   [survival::Surv()] object (types `"right"`, `"left"`, `"interval"`,
#'   `"interval2"`), a two-column matrix or data frame of left and right
#'   interval ends (`NA` or an infinite value for an open end; equal ends for
#'   an exact value), or a numeric vector of exactly observed values.
#' @param data a data frame in which to evaluate a formula `y`.
#' @param weights optional non-negative observation weights (frequencies);
#'   with a formula, a column of `data` may be named (unquoted: `weights =
#'   w`).
#' @param support the interval (lower, upper) that holds the distribution; open
#'   ends of the observations are mapped onto its bounds. By default `c(0,
#'   Inf)` for `Surv` responses (survival times) and `c(-Inf, Inf)` otherwise.
#' @param grid optional extra grid positions (inside `support`) at which knots
#'   may sit (for the Newton engine: extra candidate positions of knots).
#' @param resolution reference engine only: number of equal grid steps
#'   across the range of the finite observation ends. The default, 800, keeps the log-likelihood
#'   within 1e-3 of that on a four times finer grid on the bundled data and
#'   on simulated samples of 100 to 1,000 interval-censored observations.
#' @param subset with a formula, an optional expression selecting the rows of
#'   `data` to use (a row where it is `NA` is not selected, as with
#'   [subset()]). Every selected row must have a known response: a missing
#'   one is an error naming its row.
#' @param engine the fitting algorithm: `"newton"` or `"reference"` (the
#'   grid-based algorithm; see Details). The default is
#'   `getOption("tarvemix.engine", "newton")`, so
#'   `options(tarvemix.engine = "reference")` makes the reference engine the
#'   default of a session.
#' @param control iteration limits, tolerances and tracing of the Newton
#'   engine: the result of [lcfit_control()], or a list of its arguments.
#'   The reference engine does not use it.
#' @param ... not used; naming an unknown argument is an error.
#' @return An object of class `lcfit`, a list with
#'   \item{knots}{positions of the knots of the fitted log-density.}
#'   \item{logdens}{the normalised log-density at the knots.}
#'   \item{tails}{a list with elements `left` and `right`: `NULL` where the
#'     fitted density has no tail, otherwise the `rate` of its exponential
#'     decay and the `mass` it holds.}
#'   \item{loglik}{the maximised log-likelihood.}
#'   \item{converged}{for the Newton engine, `TRUE` when the optimality
#'     conditions hold at the estimate (gradient and largest gain below their
#'     tolerances, every interior knot a kink); for the reference engine,
#'     `FALSE` if the fit stopped at its iteration limit. A fit that did not
#'     converge warns.}
#'   \item{iterations}{the number of outer iterations of the fit (for the
#'     reference engine, of its last stage when it started from a fit on a
#'     coarser grid).}
#'   \item{status}{why the fit stopped: `"converged"`, `"iteration limit"`,
#'     or the engine's reason.}
#'   \item{engine}{the engine used.}
#'   \item{max_gain, grad_norm}{Newton engine: the largest rate at which
#'     adding a knot anywhere would raise the log-likelihood, and the norm of
#'     the projected gradient, at the estimate (`NA` for the reference
#'     engine). Both are free of the unit of time (a tail's slope enters on
#'     the log scale), and so is the fit: times in days or in years give the
#'     same fit in their own unit, the log-likelihood differing by the number
#'     of exact times times the log of the ratio of the units. Where the gain
#'     of a knot cannot be computed (a state whose likelihood is not finite),
#'     `max_gain` is `NaN` and the fit does not converge.}
#'   \item{n}{the number of observations with positive weight.}
#'   \item{support}{the support used.}
#'   \item{surv}{`TRUE` when `y` was a [survival::Surv()] response (survival
#'     times).}
#'   \item{observations}{the collapsed observations (`left`, `right`,
#'     `weight`), open ends mapped onto the support.}
#'   \item{grid_size}{the number of grid points (reference engine; `NA` for
#'     the Newton engine, which uses no grid).}
#'   \item{hessian, tail_free}{Newton engine: the matrix of second
#'     derivatives of the log-likelihood at the estimate, over the
#'     log-density values at the knots and the slopes of the tails that have
#'     their own (`tail_free`, two flags: left, right), behind the intervals
#'     of [predict.lcfit()]; `NULL` for the reference engine.}
#'   \item{formula}{the formula `y` when the observations came as one,
#'     otherwise `NULL`.}
#'   \item{call}{the matched call.}
#' @seealso [dlc()], [plc()], [qlc()], [rlc()] for the fitted distribution;
#'   [plot.lcfit()], [summary.lcfit()]; [lcfit_control()].
#' @examples
#' fit <- lcfit(Surv(left, right, type = "interval2") ~ 1,
#'              data = cosmesis, subset = treatment == "RT")
#' fit
#' summary(fit)
#' plc(c(10, 20), fit)
#'
#' # exact observations
#' set.seed(1)
#' lcfit(rnorm(50))
#'
#' # convergence, and the reference engine on the same data
#' c(fit$converged, fit$iterations)
#' fit$status
#' rf <- lcfit(Surv(left, right, type = "interval2") ~ 1,
#'             data = cosmesis, subset = treatment == "RT", engine = "reference")
#' c(newton = fit$loglik, reference = rf$loglik)
#'
#' # one line per iteration, and a tighter iteration limit
#' fit2 <- lcfit(rnorm(100), control = lcfit_control(trace = TRUE, iter.max = 100))
#' @export
lcfit <- function(y, data, weights = NULL, support = NULL, grid = NULL,
                  resolution = 800, subset, engine = getOption("tarvemix.engine", "newton"),
                  control = lcfit_control(), ...) {
  call <- match.call()
  check_no_dots(match.call(expand.dots = FALSE)$..., "lcfit")
  if (missing(y)) stop("`y` is missing: give the observations", call. = FALSE)
  if (!missing(data) && is_surv_call(substitute(y))) {
    stop("`y` is a Surv() response without its `~`: with `data`, write the formula ",
         "`Surv(...) ~ 1`", call. = FALSE)
  }
  engine <- check_engine(engine)
  if (engine == "reference" && !missing(control)) {
    warning("`control` is not used by the reference engine", call. = FALSE)
  }
  control <- as_control(control, "lcfit_control")
  if (inherits(y, "formula")) {
    mf <- call[c(1L, match(c("y", "data", "weights", "subset"), names(call), 0L))]
    names(mf)[names(mf) == "y"] <- "formula"
    mf$na.action <- quote(stats::na.pass)
    # model.frame keeps a row whose `subset` is NA as a row of NAs (na.omit
    # would drop it later); such a row is not selected, as with subset().
    if (!is.null(mf$subset)) mf$subset <- as.call(list(selected_rows, mf$subset))
    mf[[1L]] <- quote(stats::model.frame)
    mf <- tryCatch(eval(mf, parent.frame()), error = function(e) {
      # model.frame names the weights "(weights)" in its errors: a vector
      # of the wrong length, or a quoted column name.
      if (!grepl("(weights)", conditionMessage(e), fixed = TRUE)) stop(e)
      stop("`weights` must be numeric with one value per row of `data`, or a ",
           "numeric column of `data` named without quotes (weights = w): ",
           conditionMessage(e), call. = FALSE)
    })
    terms <- attr(mf, "terms")
    if (length(attr(terms, "term.labels")) || attr(terms, "response") != 1L) {
      stop("`y` must be a formula `Surv(...) ~ 1`: lcfit() fits no covariates ",
           "(lcph() fits them)", call. = FALSE)
    }
    response <- stats::model.response(mf)
    weights <- stats::model.weights(mf)
    missing_rows <- which(!stats::complete.cases(response))
    if (length(missing_rows)) {
      stop("`y` has a missing value in row ", rownames(mf)[missing_rows[1L]], " of `data` (",
           n_text(length(missing_rows), "row"), " in all): lcfit() fits known ",
           "observations only; leave such rows out with `subset`", call. = FALSE)
    }
  } else {
    if (!missing(data)) stop("`data` is used only with a formula `y`", call. = FALSE)
    if (!missing(subset)) stop("`subset` is used only with a formula `y`", call. = FALSE)
    response <- y
  }
  ends <- response_ends(response, "y")
  if (is.null(support)) support <- if (ends$surv) c(0, Inf) else c(-Inf, Inf)
  support <- check_support(support)
  check_data_has_maximum(pmax(ends$left, support[1L]), pmin(ends$right, support[2L]), ends$left == ends$right, seq_along(ends$left), support, "y")
  resolution <- check_resolution(resolution)
  extra <- check_grid_extra(grid, support)
  obs <- prepare_observations(ends, weights, support, "y")
  # An extra position within rounding of an end is that end.
  if (length(extra)) extra <- merge_close_values(extra, c(support, obs$left, obs$right))

  progress <- stage_progress("lcfit", 1L)
  progress("log-concave fit")
  fit <- if (engine == "newton") {
    lcfit_newton(obs, support, extra, control)
  } else {
    lcfit_reference(obs, support, resolution, extra)
  }
  progress(NULL)
  warn_not_converged("lcfit", fit$convergence)
  d <- fit$dist
  structure(c(list(
    knots = d$knots,
    logdens = d$logdens,
    tails = lcdist_tails(d),
    loglik = fit$loglik),
    fit$convergence, list(
    n = obs$n,
    support = support,
    surv = ends$surv,
    observations = data.frame(left = obs$left, right = obs$right, weight = obs$weight),
    grid_size = fit$grid_size,
    hessian = fit$hessian,
    tail_free = fit$tail_free,
    dist = d,
    formula = if (inherits(y, "formula")) y,
    call = call
  )), class = "lcfit")
}

# A logical `subset` with NA read as FALSE; indices as they are.
selected_rows <- function(subset) if (is.logical(subset)) subset & !is.na(subset) else subset

check_engine <- function(engine) {
  if (!is.character(engine) || !length(engine) || anyNA(engine)) {
    stop("`engine` must be \"newton\" or \"reference\"", call. = FALSE)
  }
  if (length(engine) != 1L || !engine %in% c("newton", "reference")) {
    stop("`engine` must be \"newton\" or \"reference\", not ",
         paste0("\"", engine, "\"", collapse = ", "), call. = FALSE)
  }
  engine
}

# The Newton engine on the collapsed observations: knots anywhere in the
# support, the user's grid positions as extra candidates.
lcfit_newton <- function(obs, support, extra, control) {
  res <- newton_native(obs$left, obs$right, obs$weight, matrix(0, length(obs$left), 0L),
                       support, sort(unique(extra)), control)
  list(dist = newton_dist(res), loglik = res$loglik, grid_size = NA_integer_,
       convergence = newton_convergence(res), hessian = res$hessian,
       tail_free = res$tail_free)
}

# The reference engine on its grid. It reports its iteration count; a fit
# that used up the native iteration limit did not converge.
lcfit_reference <- function(obs, support, resolution, extra) {
  positions <- build_grid(obs, support, resolution, extra)
  start <- coarse_start(obs, support, resolution, extra, positions)
  fit <- lcfit_native(positions, match(obs$left, positions), match(obs$right, positions),
                      obs$weight, start$knots, start$logdens)
  info <- convergence_info(fit$converged, fit$iterations,
                           if (fit$converged) "converged" else "iteration limit",
                           "reference")
  list(dist = fit$dist, loglik = fit$loglik, grid_size = length(positions),
       convergence = info)
}

# Where the lattice makes up most of the grid, the fit converges faster, and
# to a higher likelihood, when it starts from the fit on a four times coarser
# lattice, whose points all lie on the finer one. NULL (the default start)
# when the data ends dominate the grid or the coarse knots do not all fall on
# the fine grid.
coarse_start <- function(obs, support, resolution, extra, positions) {
  if (resolution < 8) return(NULL)
  coarse <- build_grid(obs, support, resolution / 4, extra)
  if (length(coarse) > 0.5 * length(positions)) return(NULL)
  fit <- lcfit_native(coarse, match(obs$left, coarse), match(obs$right, coarse), obs$weight)
  knots <- match(fit$knots, positions)
  if (anyNA(knots)) return(NULL)
  list(knots = knots, logdens = fit$logdens)
}
