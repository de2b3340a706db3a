
#' Proportional-hazards regression with a log-concave baseline
#'
#' Fits the semi-parametric proportional-hazards model whose baseline
#' distribution has a concave log-density, to exact, right-, left- or
#' interval-censored survival times, by maximum likelihood over the
#' regression coefficients and the baseline jointly.
#'
#' The survival function of an observation with covariates \eqn{x} is
#' \eqn{S(t \mid x) = S_0(t)^{\exp(x^\top \beta)}}{S(t | x) = S0(t)^exp(x'beta)},
#' where \eqn{S_0} is the survival function of the baseline distribution on
#' \eqn{[0, \infty)}. The covariates enter through [stats::model.matrix()]
#' as in [survival::coxph()]: factors, interactions and transformations work
#' as there, and there is no intercept (the baseline absorbs it). The
#' baseline is the distribution at covariates 0 (the reference level of every
#' factor), and it is this distribution that is assumed log-concave, so
#' centring a covariate changes the model, not just its parametrisation.
#' For a covariate far from 0 against its spread (a calendar year, say) the
#' baseline lies far from the data: its survival at the data is
#' \eqn{S^{1/\nu}}{S^(1/nu)}, and where \eqn{\nu = \exp(x^\top \beta)}{nu =
#' exp(x'beta)} is small that can fall below the range of double precision
#' before the maximum; a fit that stops short then names such covariates in
#' its `status`.
#'
#' **Engines.** With the default engine, `"newton"`, the baseline's knots
#' lie anywhere in \eqn{[0, \infty)}{[0, Inf)}: the fit adds knots where
#' they raise the likelihood fastest and takes damped Newton steps over the
#' coefficients, the knot values and the slope of the right tail jointly,
#' with the exact gradient and second derivatives (see [lcph_control()]).
#' The right tail, where the data allow one, is an exponential with its own
#' rate, or absent when the likelihood is higher without it; the support's
#' ends (where the baseline starts and ends, tail or none) are chosen by
#' likelihood too. Let \eqn{T} be the largest observed end, an exact
#' event. An event at \eqn{T} has density \eqn{\nu f_0(T) S_0(T)^{\nu -
#' 1}}{nu f0(T) S0(T)^(nu - 1)}; on a baseline that ends at \eqn{T} this is
#' \eqn{f_0(T)}{f0(T)} for \eqn{\nu = 1}{nu = 1}, and 0 or infinite
#' otherwise. So the baseline's family there depends on the covariates of
#' the events at \eqn{T} (in the model matrix, which is not centred):
#' \itemize{
#'   \item where every event at \eqn{T} has all covariates 0 (always for
#'     `lcph(y ~ 1)`), its multiplier is 1 whatever the coefficients, and
#'     the right tail is free and may be absent, the baseline ending at
#'     \eqn{T}, as the density of [lcfit()] may: `lcph(y ~ 1)` and
#'     `lcfit(y)` fit the same family and reach the same maximum
#'     (`top_family` `"free"`);
#'   \item otherwise the right tail continues the last segment, with any
#'     coefficients (`"tied"`). A baseline ending at \eqn{T} is the limit of
#'     that family as the tail steepens towards \eqn{T}; its likelihood is
#'     finite only on the coefficients that give every event at \eqn{T}
#'     multiplier 1, \eqn{x_i^\top\beta = 0}{x_i'beta = 0} (with one event
#'     at \eqn{T} and one covariate, \eqn{\beta = 0}{beta = 0}), so it can
#'     lie above the tied maximum, and `lcph(y ~ 1)` (whose baseline may end
#'     at \eqn{T}) can then end above `lcph(y ~ x)`. `loglik_null`, the
#'     likelihood-ratio test and [anova()][anova.lcph] compare models in the
#'     tied family, which nest. With `control = lcph_control(top =
#'     "highest")` the fit is instead the higher of the tied fit and that
#'     limit (`"restricted"`), which never ends below `lcph(y ~ 1)`
#'     (`loglik_null` is then the value of `lcph(y ~ 1)`). A restricted
#'     fit's coefficients are `top_basis %*% gamma` for the free
#'     coefficients gamma; its covariance is that of gamma mapped so (0
#'     along the directions the restriction fixes), it has no Wald test and
#'     no confidence bands, and [print()][print.lcph] says so in one line.
#'     The restriction is a boundary of the model, where the usual
#'     asymptotics of standard errors and tests do not apply: on exact data
#'     with a covariate of no effect it pins the coefficient at 0 with
#'     standard error 0 in most data sets (15 of 20 simulated sets of 200
#'     Weibull times), which is why it is not the default.
#' }
#' In the tied family the baseline's knots lie at or below the largest
#' observed end under \eqn{T}, or at the midpoint between that end and
#' \eqn{T}: a knot closing in on \eqn{T}, followed by a steep drop, raises
#' the likelihood towards that of the restricted family where the
#' multipliers at \eqn{T} are near 1, and without bound where they are
#' below 1 (see "No maximum"); where they exceed 1 the tied family's
#' maximum can lie that close to \eqn{T}, and the fit then ends below it.
#' `converged` certifies the maximum over each family so restricted.
#' `moveKnots` and `resolution` are not used
#' by this engine. The start needs no univariate fit: the fit with
#' covariates starts from the fit without them (`loglik_null`). It is the
#' default for the reasons given in [lcfit()], and it is much faster on
#' large data. The engine `"reference"` (`engine = "reference"`) is the
#' grid-based algorithm described next; its fits are judged after the
#' fit by the optimality conditions on their grid (see `converged` below).
#'
#' **Grid (reference engine).** The baseline's log-density is piecewise linear with knots on a
#' grid that holds every observed interval end exactly, plus the points of a
#' lattice of `resolution` equal steps across the range of the finite ends
#' (as in [lcfit()]). Between every two neighbouring such
#' points lies one more point whose position the fit may move when
#' `moveKnots` is `TRUE` (near convergence, knots on these points move to
#' where the likelihood is highest); the observed ends themselves never move.
#' Times that agree to within a relative 1e-12 (such as `0.15` and
#' `0.1 + 0.05`) are treated as equal, with the same further condition far
#' from 0 as in [lcfit()].
#' Where some time is right-censored, or the largest time is observed
#' exactly, the baseline may have an exponential right tail beyond the
#' largest observed end, continuing its last segment.
#'
#' **Start (reference engine).** The fit first finds the baseline-only maximum: the
#' log-concave fit of the same observations without covariates on the same
#' grid (see [lcfit()]), carried on by the proportional-hazards engine (with
#' the same knot moves). The fit with covariates starts from that baseline
#' and the coefficients from 0. Where that baseline ends at the largest exact
#' time although some interval or censored time reaches beyond it, the start
#' continues past that time with a very small mass, so that the coefficients
#' can move (at survival 0 an exact time allows no coefficient but 0).
#' Without covariates (`~ 1`) the proportional-hazards likelihood is that of
#' the univariate model, and the baseline-only fit is the result.
#'
#' **Standard errors.** `vcov` comes from the observed information: the
#' negative matrix of second derivatives of the log-likelihood over the
#' coefficients and the log-density values at the knots, computed exactly (in
#' closed form, with no step size) at the estimate, with the knot positions
#' and the knot set held fixed (with the Newton engine, the tail's slope
#' joins them, and the matrix is the engine's own). The information is taken
#' on the face of the baseline's parameters that the data determine:
#' \itemize{
#'   \item the likelihood does not change when the same constant is added to
#'     every knot value (the baseline is renormalised), so the knot with the
#'     highest log-density is held at its estimate; the coefficients' block
#'     does not depend on the knot chosen;
#'   \item a knot where the log-density has no kink lies on the boundary of
#'     the concavity constraints, and its value follows its kinked
#'     neighbours (the log-density stays straight there);
#'   \item the likelihood sees the baseline only through its masses between
#'     consecutive observed ends (and its density at exact times): knots
#'     between two such ends, such as a ramp of knots between 0 and the first
#'     visit, or a last knot and the tail's slope beyond the largest end,
#'     only move the mass of their stretch, and the information is singular
#'     or indefinite along the trade-offs between them. Their values rise
#'     together instead (the stretch's mass moves, its shape stays; a tail's
#'     slope is then held), and are held at their estimates where even that
#'     adds nothing to the other parameters.
#' }
#' Directions that remain flat (curvature near 0, as a fit that stops a
#' little short of its maximum leaves) and carry no information about the
#' coefficients are left out. If the remaining matrix is not positive
#' definite, `lcph` warns and the standard errors are `NA`.
#'
#' **Aliased and separating covariates.** A column of the model matrix that
#' is constant or a linear combination of the others (collinear covariates,
#' an interaction with an empty cell) cannot be estimated: as in
#' [survival::coxph()], its coefficient is `NA`, a warning names it, and the
#' fit goes on without it. When a covariate orders every comparable pair of
#' observations (each event surely before another comes from the larger, or
#' each from the smaller, value), or the fit ends with its coefficient still
#' moving outwards, the likelihood may be monotone in that coefficient and
#' `lcph` warns that it may be infinite; its estimate and standard error
#' then say little.
#'
#' **No maximum.** Let \eqn{T} be the largest exact time. When no
#' observation is known to outlive it (no censored observation starts above
#' \eqn{T}), the likelihood has no maximum at coefficients that give the
#' events at \eqn{T} hazard multipliers \eqn{\nu = \exp(x^\top \beta)}{nu =
#' exp(x'beta)} short of 1 by more than the multipliers of the observations
#' censored at \eqn{T} add up to: a baseline whose survival at \eqn{T}
#' falls to 0 while its density there stays raises the log-likelihood by
#' that shortfall times \eqn{-\log S_0(T)}{-log S0(T)}, without bound. Where
#' an interval reaches past \eqn{T}, the baseline does so by dropping right
#' after \eqn{T}, the fit's search finds it, and `lcph` stops with an error
#' that says so. On right-censored or exact data whose largest time is an
#' event (such as [survival::veteran]), it needs a knot a distance
#' \eqn{\delta} below \eqn{T} followed by a drop at a rate of order
#' \eqn{1/\delta}, which gains about the shortfall times
#' \eqn{\log(1/\delta)}: no small change of the baseline gains, both engines
#' end at a local maximum (the reference engine, whose lattice can put a
#' knot closer to \eqn{T}, may end higher on small data sets), and `lcph`
#' returns that fit with a warning and `no_maximum = TRUE`, which
#' [print()][print.lcph] and [summary()][summary.lcph] mention. The
#' multipliers and the shortfall are the fit's. Where the fit's multipliers
#' at \eqn{T} are not short of 1, coefficients far from the fit's that make
#' them so still raise the likelihood without bound, but only with
#' baselines far from the fit's; no coefficients near the fit's do, and the
#' fit, a proper local maximum, comes without a warning (as does
#' [cosmesis], whose largest time, 48, is an exact event given a multiplier
#' above 1). The fit without covariates ([lcfit()], and `lcph(y ~ 1)`) is
#' not affected: every multiplier is 1, so nothing falls short. Treating the largest event as
#' censored at \eqn{T}, or adding an observation known to survive a little
#' beyond it, gives a likelihood with a maximum.
#'
#' **Progress.** In an interactive session, a fit still running after cli's
#' delay (two seconds by default) shows a progress bar through the
#' \pkg{cli} package, when it is installed. The bar counts the stages: with
#' the Newton engine the fit (the baseline without covariates, then with
#' them, in one run) and the standard errors; with the reference engine the
#' fit without covariates, the full fit and the standard errors. While a fit
#' runs, its status shows the outer iteration, log-likelihood and number of
#' knots, updated about every tenth of a second, for both engines. Nothing is
#' shown in non-interactive use (`options(tarvemix.progress = TRUE)` turns
#' the bar on there, `FALSE` off everywhere). `control = lcph_control(trace = TRUE)`
#' prints one line per outer iteration of the Newton engine instead.
#'
#' The model has no observation weights, so `lcph` takes none. Other
#' arguments of [survival::coxph()] (`ties`, `method`, `model`, `x`, `y`,
#' `robust`, `id`, `init`) are refused with what to use instead: the fit
#' always keeps its model frame and observations, and [lcboot()] gives
#' bootstrap standard errors.
#'
#' A long fit can be interrupted (Ctrl-C, or SIGINT): it stops at its next
#' check, usually within about a tenth of a second, and R raises its usual
#' interrupt. On a few hundred thousand observations a pass over the data
#' with its second derivatives, or a knot search, runs up to a few tenths of
#' a second between two checks (fits of 300,000 rows stopped 0.09 to 0.23 s
#' after the interrupt), and the bending of knots just added, about once in
#' such a fit, up to about one and a half seconds; the fit stops when that
#' ends.
#'
#' @param formula a formula with a [survival::Surv()] response of type
#'   `"right"`, `"left"`, `"interval"` or `"interval2"` (exact times are
#'   right-censored data whose every event is observed, or intervals of zero
#'   width) and the covariates on the right-hand side; `~ 1` fits the
#'   baseline alone. Counting-process (`Surv(start, stop, event)`) and
#'   multi-state responses, coxph's special terms (`strata()`, `cluster()`,
#'   `frailty()`, `tt()`, and the penalised `pspline()` and `ridge()`) and
#'   `offset()` are refused with an error that names them. For
#'   `model.frame`, a fit returned by `lcph()`.
#' @param data a data frame in which to evaluate `formula`. For
#'   `model.matrix`, an optional data frame of covariates (factor levels as
#'   in the fit); by default the fit's own model frame.
#' @param subset an optional expression selecting the rows of `data` to use.
#' @param na.action a function that handles missing values, as in
#'   [stats::model.frame()]; by default `getOption("na.action")`, which drops
#'   incomplete rows.
#' @param moveKnots reference engine only: let the fit move the free grid points between
#'   the observed ends (see Details).
#' @param resolution reference engine only: number of lattice steps across the range of the finite
#'   observed ends: no two neighbouring fixed grid points are farther apart
#'   than that range divided by `resolution`.
#' @param engine the fitting algorithm: `"newton"` or `"reference"` (see
#'   Details); by default `getOption("tarvemix.engine", "newton")`.
#' @param control iteration limits, tolerances and tracing of the Newton
#'   engine: the result of [lcph_control()], or a list of its arguments.
#'   The reference engine does not use it.
#' @param ... for `anova`, further fits to compare; otherwise not used, and
#'   naming an unknown argument is an error.
#' @return An object of class `lcph`, a list with
#'   \item{coefficients}{the estimated coefficients, named by the columns of
#'     the model matrix; `NA` for an aliased column (constant, or collinear
#'     with the others), which the fit leaves out with a warning, as
#'     [survival::coxph()] does.}
#'   \item{var}{their covariance matrix (see Details); [vcov.lcph()] returns
#'     it with names.}
#'   \item{baseline}{the baseline distribution: a list with `knots`,
#'     `logdens` (the normalised log-density at the knots) and `tail` (`NULL`
#'     or the `rate` and `mass` of the exponential right tail).}
#'   \item{loglik}{the maximised log-likelihood.}
#'   \item{no_maximum}{`TRUE` when the likelihood has no maximum at the
#'     fit's coefficients (see Details: the largest time is an event that
#'     nothing outlives and its multiplier falls short of 1); the fit is then
#'     a local maximum, and `lcph` warned.}
#'   \item{loglik_null}{the maximised log-likelihood of the baseline-only
#'     model (no covariates), in the baseline family of the fit (see
#'     Details: where the fit's tail is tied at an exact largest time, the
#'     baseline-only fit's is tied too, so it can be below `lcph(y ~ 1)`);
#'     otherwise the value `lcph(y ~ 1)` reports (with the
#'     reference engine on the same grid, with the same knot moves; where
#'     nothing is right-censored and the largest time is exact, that maximum
#'     has no tail beyond the largest time); the fit with covariates starts
#'     from that fit, so `loglik` is at least `loglik_null` and the
#'     likelihood-ratio test of [summary.lcph()] compares two maxima.}
#'   \item{top_family, top_basis}{with the Newton engine, the baseline's
#'     family at an exact largest time (see Details): `"free"`, `"tied"`
#'     or `"restricted"` (`NA` with the reference engine); for a restricted
#'     fit, the matrix whose columns span the coefficients it allows
#'     (`NULL` otherwise).}
#'   \item{converged, iterations, status, engine, max_gain, grad_norm}{how
#'     the fit ended, as in [lcfit()]. The reference engine reports no
#'     iteration count (`iterations` is `NA`); its fit is judged afterwards
#'     by the optimality conditions: `converged` is `TRUE` when neither the
#'     Newton step over the coefficients and knot values nor a new knot at
#'     any grid point between the knots would raise the log-likelihood by
#'     more than 1e-7 times the number of observations; `max_gain` is the
#'     larger of these two gains, `grad_norm` the largest absolute gradient
#'     entry, and `status` names the step that gains when it did not
#'     converge (the fit then warns).}
#'   \item{hessian}{the matrix of second derivatives of the log-likelihood
#'     behind `var` (the estimated coefficients first, aliased ones left
#'     out, then the knot values, then, with the Newton engine, the slope of
#'     the right tail if it has its own; for a restricted fit, the free
#'     coefficients gamma in place of the coefficients).}
#'   \item{linear.predictors}{\eqn{x^\top \beta}{x'beta} for each observation.}
#'   \item{y}{the observations as a data frame of `left` and `right` ends on
#'     \eqn{[0, \infty]}{[0, Inf]}.}
#'   \item{n}{the number of observations.}
#'   \item{terms, xlevels, contrasts, na.action, call, model}{as in
#'     [survival::coxph()]; `model` is the model frame.}
#'   \item{grid_size, moveKnots, resolution}{the number of grid points (`NA`
#'     with the Newton engine), and the flag and resolution given.}
#'   \item{control}{the control values (see [lcph_control()]).}
#' @seealso [summary.lcph()], [predict.lcph()], [plot.lcph()];
#'   [lcph_control()]; [lcfit()] for a log-concave fit without covariates.
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' fit
#' summary(fit)
#' predict(fit, data.frame(treatment = c("RT", "RCT")), type = "survival",
#'         times = c(12, 24, 36))
#'
#' # how the fit ended
#' fit[c("converged", "iterations", "status", "max_gain")]
#' # the trace of the Newton engine, and the reference engine
#' fit2 <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'              data = cosmesis, control = lcph_control(trace = TRUE))
#' rf <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'            data = cosmesis, engine = "reference")
#' c(newton = fit2$loglik, reference = rf$loglik)
#' @order 1
#' @export
lcph <- function(formula, data, subset, na.action, moveKnots = TRUE,
                 resolution = 25, engine = getOption("tarvemix.engine", "newton"),
                 control = lcph_control(), ...) {
  call <- match.call()
  check_no_dots(match.call(expand.dots = FALSE)$..., "lcph", coxph_arguments)
  engine <- check_engine(engine)
  if (engine == "reference" && !missing(control)) {
    warning("`control` is not used by the reference engine", call. = FALSE)
  }
  control <- as_control(control, "lcph_control")
  if (missing(formula)) {
    stop("`formula` is missing: give a formula with a Surv response", call. = FALSE)
  }
  if (is_surv_call(substitute(formula))) {
    stop("`formula` is a Surv() response without its `~`: write `Surv(...) ~ covariates`, ",
         "or `Surv(...) ~ 1` for the baseline alone", call. = FALSE)
  }
  if (!inherits(formula, "formula")) {
    stop("`formula` must be a formula with a Surv response, not ",
         class(formula)[1L], call. = FALSE)
  }
  if (!is_flag(moveKnots)) stop("`moveKnots` must be TRUE or FALSE", call. = FALSE)
  resolution <- check_resolution(resolution)

  special <- special_call(formula[[length(formula)]])
  if (!is.null(special)) {
    stop("`formula` uses ", special, "(), which lcph() does not support", call. = FALSE)
  }
  mf <- call[c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- model_frame(mf, parent.frame())
  lcph_frame_fit(mf, call, engine, control, moveKnots, resolution)
}

# Arguments of survival::coxph() that lcph() has no use for, with what to
# do instead: a coxph user's habits get an answer rather than a bare refusal.
coxph_arguments <- c(
  weights = "the proportional-hazards model has no observation weights",
  ties = paste("its likelihood is the full one, of the log-concave baseline, which needs",
               "no approximation for tied times"),
  method = paste("its likelihood is the full one, of the log-concave baseline, which needs",
                 "no approximation for tied times (coxph's `method` names the ties rule)"),
  model = "the fit always keeps its model frame: `fit$model` or model.frame(fit)",
  x = "model.matrix(fit) gives the covariates of the fit",
  y = "the fit always keeps its observations, as `fit$y`",
  robust = paste("robust (sandwich) standard errors are not available; lcboot() gives",
                 "bootstrap standard errors"),
  id = paste("observations are independent rows (no counting-process data or robust",
             "variances by subject); lcboot() gives bootstrap standard errors"),
  init = "the fit finds its own start (the fit without covariates)")

# The fit of the model frame `mf` (its "terms" attribute gives the model);
# the arguments are lcph()'s, already checked. anova() refits sub-models
# through it on the rows of a fit.
lcph_frame_fit <- function(mf, call, engine, control, moveKnots, resolution,
                           tie_top = FALSE) {
  terms <- attr(mf, "terms")
  y <- lcph_response(mf, terms)
  design <- lcph_design(mf, terms)
  aliased <- with_omitted_count(mf, check_identifiable(design$x, length(y$left)))
  x_fit <- design$x[, !aliased, drop = FALSE]

  # Stages: the reference engine fits the baseline alone, then with the
  # coefficients, then the standard errors; the Newton engine's one native
  # fit goes from the baseline alone on to the coefficients.
  stages <- if (!ncol(x_fit)) 1L else if (engine == "newton") 2L else 3L
  progress <- stage_progress("lcph", stages)
  # Warnings of the fit (standard errors that are NA, say) wait until the
  # fit is known to be a maximum: on data without one, the error alone.
  deferred <- list()
  fit <- withCallingHandlers(
    if (engine == "newton") {
      lcph_fit_newton(y$left, y$right, x_fit, control, progress, tie_top)
    } else {
      lcph_fit(y$left, y$right, x_fit, moveKnots, resolution, progress)
    },
    warning = function(w) {
      deferred[[length(deferred) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  progress(NULL)
  # Data on which the likelihood has no maximum: refused (an error) where
  # the estimate means nothing, otherwise a warning after the others, with
  # the fit.
  no_maximum <- NULL
  if (ncol(x_fit)) {
    info <- fit$convergence
    unbounded <- isFALSE(info$converged) && identical(info$max_gain, Inf)
    no_maximum <- check_ph_has_maximum(y$left, y$right, drop(x_fit %*% fit$coefficients),
                                       rownames(mf), unbounded = unbounded)
  }
  for (w in deferred) warning(w)
  warn_not_converged("lcph", fit$convergence)
  warn_monotone(fit, x_fit, y)
  if (!is.null(no_maximum)) warning(no_maximum, call. = FALSE)
  # Aliased coefficients are NA, as in coxph; their rows and columns of the
  # covariance too.
  coef <- rep(NA_real_, ncol(design$x))
  names(coef) <- colnames(design$x)
  coef[!aliased] <- fit$coefficients
  var <- matrix(NA_real_, length(coef), length(coef), dimnames = list(names(coef), names(coef)))
  var[!aliased, !aliased] <- fit$var
  lp <- drop(x_fit %*% coef[!aliased])
  if (!ncol(x_fit)) lp <- rep(0, length(y$left))
  names(lp) <- rownames(mf)

  structure(c(list(
    coefficients = coef,
    var = var,
    baseline = fit$baseline,
    loglik = fit$loglik,
    loglik_null = fit$loglik_null,
    no_maximum = !is.null(no_maximum),
    top_family = if (engine == "newton") fit$top_family else NA_character_,
    top_basis = fit$top_basis),
    fit$convergence, list(
    hessian = fit$hessian,
    linear.predictors = lp,
    y = data.frame(left = y$left, right = y$right, row.names = rownames(mf)),
    n = length(y$left),
    terms = terms,
    xlevels = stats::.getXlevels(terms, mf),
    contrasts = design$contrasts,
    na.action = attr(mf, "na.action"),
    model = mf,
    grid_size = fit$grid_size,
    moveKnots = moveKnots,
    resolution = resolution,
    control = control,
    dist = fit$dist,
    call = call
  )), class = "lcph")
}

# Evaluates the model frame. Surv() turns an interval whose left end lies
# above its right end into a missing value with a warning, which na.action
# would then silently drop; make it an error that names the row.
model_frame <- function(mf, env) {
  inverted <- FALSE
  frame <- withCallingHandlers(eval(mf, env), warning = function(w) {
    if (grepl("start > stop", conditionMessage(w), fixed = TRUE)) {
      inverted <<- TRUE
      invokeRestart("muffleWarning")
    }
  })
  if (inverted) {
    mf$na.action <- quote(stats::na.pass)
    all <- suppressWarnings(eval(mf, env))
    y <- unclass(stats::model.response(all))
    rows <- rownames(all)[is.na(y[, "status"]) & !is.na(y[, 1L])]
    stop("the left end lies above the right end in row ",
         if (length(rows)) rows[1L] else "(unknown)", call. = FALSE)
  }
  frame
}

# Name of the first call to a coxph special (strata, cluster, frailty, tt,
# and the penalised terms pspline and ridge, whose penalty only coxph
# applies) in a formula's right-hand side, with or without the survival::
# prefix.
special_call <- function(expr) {
  specials <- c("strata", "cluster", "frailty", "tt", "pspline", "ridge")
  if (!is.call(expr)) return(NULL)
  head <- expr[[1L]]
  if (is.call(head) && identical(head[[1L]], as.name("::"))) head <- head[[3L]]
  if (is.name(head) && as.character(head) %in% specials) return(as.character(head))
  args <- as.list(expr)[-1L]
  for (i in seq_along(args)) {
    # an empty argument, as in x[, 1], holds no call
    if (!is.call(args[[i]])) next
    hit <- special_call(args[[i]])
    if (!is.null(hit)) return(hit)
  }
  NULL
}

# The response as left and right ends on [0, Inf]: left-censored times start
# at 0, right-censored ones end at Inf, exact ones have left == right.
lcph_response <- function(mf, terms) {
  if (attr(terms, "response") != 1L) {
    stop("`formula` has no response: write Surv(...) ~ covariates", call. = FALSE)
  }
  y <- stats::model.response(mf)
  if (!inherits(y, "Surv")) {
    stop("the response of `formula` must be a Surv object, not ",
         class(y)[1L], call. = FALSE)
  }
  rows <- rownames(mf)
  if (!length(rows)) {
    stop("no observations to fit: `data` has no rows, or none is left after `subset` ",
         "and `na.action`", call. = FALSE)
  }
  ends <- merge_close_ends(surv_ends(y, "formula", rows), 0, support = c(0, Inf), top = FALSE)
  left <- ends$left
  right <- ends$right
  below <- which(left < 0 & is.finite(left) | right < 0)
  if (length(below)) {
    i <- below[1L]
    stop("survival times must not be below 0: row ", rows[i], " has [",
         left[i], ", ", right[i], "]", call. = FALSE)
  }
  bad <- which(left > right)
  if (length(bad)) {
    i <- bad[1L]
    stop("the left end lies above the right end in row ", rows[i], " (",
         left[i], " > ", right[i], ")", call. = FALSE)
  }
  exact <- left == right
  left[left == -Inf] <- 0
  with_omitted_count(mf, {
    check_data_has_maximum(left, right, exact, rows, c(0, Inf), "formula")
    finite <- unique(c(left[is.finite(left)], right[is.finite(right)]))
    if (length(finite) < 2L) {
      stop("the observations have a single finite end (", finite[1L],
           "): a log-concave baseline needs at least two distinct finite ends",
           call. = FALSE)
    }
    check_not_single_point(left, right, exact, "formula")
  })
  list(left = as.double(left), right = as.double(right))
}

# `expr`, a check of the observations as a whole (too few, all censored, a
# single value): where na.action left rows of the model frame `mf` out, its
# error says how many, since the data may be too few only for that (a status
# that Surv() could not read is NA, say).
with_omitted_count <- function(mf, expr) {
  omitted <- length(attr(mf, "na.action"))
  if (!omitted) return(expr)
  tryCatch(expr, error = function(e) {
    stop(conditionMessage(e), " (", n_text(omitted, "row"), " of `data` left out for ",
         "missing values)", call. = FALSE)
  })
}

# Covariates from the model matrix without its intercept column, with the
# contrasts an intercept implies (as in coxph: the baseline absorbs it).
lcph_design <- function(mf, terms) {
  if (!is.null(attr(terms, "offset"))) {
    stop("`formula` uses offset(), which lcph() does not support", call. = FALSE)
  }
  check_factor_levels(mf, terms)
  mm_terms <- terms
  attr(mm_terms, "intercept") <- 1L
  x <- stats::model.matrix(mm_terms, mf)
  contrasts <- attr(x, "contrasts")
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  attr(x, "assign") <- NULL
  attr(x, "contrasts") <- NULL
  rownames(x) <- rownames(mf)
  list(x = x, contrasts = contrasts)
}

# A factor (or character or logical covariate) that takes one value among
# the rows used has no contrasts; model.matrix would stop with a message
# that names neither the covariate nor the value.
check_factor_levels <- function(mf, terms) {
  if (!length(attr(terms, "term.labels"))) return(invisible())
  for (name in names(mf)[-1L]) {
    v <- mf[[name]]
    if (!(is.factor(v) || is.character(v) || is.logical(v))) next
    values <- if (is.factor(v)) levels(droplevels(v)) else unique(v[!is.na(v)])
    if (length(values) < 2L) {
      stop("covariate `", name, "` takes the single value \"", values[1L],
           "\" in the observations used: its effect cannot be estimated; ",
           "leave it out of `formula`", call. = FALSE)
    }
  }
  invisible()
}

# Columns of the model matrix whose coefficients the data cannot identify:
# a constant column (indistinguishable from the baseline) or one that is a
# linear combination of the others and a constant (collinear columns, an
# interaction with an empty cell). As in coxph, such a coefficient is NA and
# the fit goes on without the column; a warning names it. Missing or
# infinite values and too few observations are errors. Returns a logical
# vector over the columns, TRUE for the aliased ones.
check_identifiable <- function(x, n) {
  k <- ncol(x)
  if (!k) return(logical())
  miss <- which(is.na(x), arr.ind = TRUE)
  if (nrow(miss)) {
    stop("covariate `", colnames(x)[miss[1L, 2L]], "` is missing in row ",
         rownames(x)[miss[1L, 1L]], " (after `na.action`)", call. = FALSE)
  }
  inf <- which(!is.finite(x), arr.ind = TRUE)
  if (nrow(inf)) {
    stop("covariate `", colnames(x)[inf[1L, 2L]], "` is not finite in row ",
         rownames(x)[inf[1L, 1L]], call. = FALSE)
  }
  aliased <- apply(x, 2L, function(v) all(v == v[1L]))
  for (j in which(aliased)) {
    warning("covariate `", colnames(x)[j], "` is constant (", x[1L, j],
            "): its coefficient is not identified and is NA", call. = FALSE)
  }
  # Rank with the implicit intercept: a column that is a combination of the
  # others and a constant is not identified either. Pivoting keeps the
  # earlier columns, as in coxph.
  free <- which(!aliased)
  if (length(free)) {
    scaled <- sweep(x[, free, drop = FALSE], 2L, apply(abs(x[, free, drop = FALSE]), 2L, max), "/")
    q <- qr(cbind(1, scaled), tol = 1e-9)
    if (q$rank < length(free) + 1L) {
      dropped <- free[q$pivot[(q$rank + 1L):(length(free) + 1L)] - 1L]
      aliased[dropped] <- TRUE
      warning("covariate", if (length(dropped) > 1L) "s", " ",
              paste0("`", colnames(x)[dropped], "`", collapse = ", "),
              if (length(dropped) > 1L) " are" else " is",
              " collinear with the other covariates: ",
              if (length(dropped) > 1L) "their coefficients are" else "its coefficient is",
              " not identified and NA", call. = FALSE)
    }
  }
  kept <- sum(!aliased)
  if (kept && n < kept + 2L) {
    stop("too few observations: ", n, " for ", kept, " coefficient",
         if (kept > 1L) "s", "; the fit needs at least ", kept + 2L, call. = FALSE)
  }
  aliased
}

# Monotone likelihood: a covariate that orders the event times perfectly (a
# "separating" covariate), or a coefficient that the fit could still move
# far although the log-likelihood no longer changes, may have an infinite
# maximum likelihood estimate. Warn, as coxph does, naming the covariate.
warn_monotone <- function(fit, x, y) {
  k <- ncol(x)
  if (!k) return(invisible())
  pairs <- ordered_pairs(y$left, y$right)
  flagged <- vapply(seq_len(k), function(j) separates(x[, j], pairs = pairs), logical(1))
  step <- fit$newton_step
  if (length(step) == k) {
    # The remaining Newton step, on the scale of the linear predictor: tiny
    # at a proper maximum, of order 1 and pointing outwards where the
    # log-likelihood only approaches its supremum as the coefficient grows.
    # (Where the baseline sits on a constraint the step is not that small;
    # the bound leaves room for it.)
    # Only a coefficient already large on that scale counts: strong but
    # finite effects (a hazard ratio of e^3 per standard deviation, say)
    # leave a step of that size where the baseline ends steeply.
    spread <- apply(x, 2L, stats::sd)
    coef <- fit$coefficients
    flagged <- flagged |
      (is.finite(step) & abs(step) * spread > 0.25 & sign(step) == sign(coef) &
         abs(coef) * spread > 5)
  }
  for (j in which(flagged)) {
    warning("the log-likelihood may be monotone in the coefficient of `", colnames(x)[j],
            "` (it orders the event times perfectly or the fit is still moving it): ",
            "the coefficient may be infinite", call. = FALSE)
  }
  invisible()
}

# TRUE when the covariate values `v` order every comparable pair of
# observations the same way: whenever observation i surely failed before l
# (the right end of i's interval is at most l's left end; two exact times
# must differ), v[i] >= v[l] for every such pair, or v[i] <= v[l] for every
# one, with some pair of different values.
separates <- function(v, left, right, pairs = ordered_pairs(left, right)) {
  if (!any(pairs$has)) return(FALSE)
  vo <- v[pairs$order]
  lo <- cummin(vo)[pairs$before]
  hi <- cummax(vo)[pairs$before]
  vl <- v[pairs$has]
  (all(lo >= vl) && any(lo > vl)) || (all(hi <= vl) && any(hi < vl))
}

# What separates() needs of the observations alone (the same for every
# covariate): their order by right end and, for each observation l with
# some observation surely failing before it (`has`), how many come first in
# that order (`before`, for those observations only).
ordered_pairs <- function(left, right) {
  o <- order(right)
  r_sorted <- right[o]
  exact_tie <- left == right
  # Number of observations whose right end lies at or below l's left end;
  # for an exact time, strictly below.
  before <- findInterval(left, r_sorted, left.open = FALSE)
  strict <- findInterval(left, r_sorted, left.open = TRUE)
  before[exact_tie] <- strict[exact_tie]
  has <- before > 0L
  list(order = o, before = before[has], has = has)
}
